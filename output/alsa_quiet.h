// Keeps the ALSA library's own error lines off stderr while the live sink
// runs: SDL probes devices that may not exist, and the library prints a line
// for each one. Loads the library at run time, so nothing is needed to build.
#pragma once

namespace korvus::output {

class AlsaErrorSilencer {
 public:
  // Installs a handler that drops the messages; does nothing when the
  // library is not there.
  AlsaErrorSilencer();
  // Puts the library's own handler back and lets it go.
  ~AlsaErrorSilencer();
  AlsaErrorSilencer(const AlsaErrorSilencer&) = delete;
  AlsaErrorSilencer& operator=(const AlsaErrorSilencer&) = delete;

 private:
  void* library_ = nullptr;
};

}  // namespace korvus::output
