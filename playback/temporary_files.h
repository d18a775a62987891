// Where a host keeps the temporary files of its runs (an output, a port log
// before each is renamed onto its name), so that whatever ends its process
// early can remove them. korvus's signal handlers do; a host without such an
// end keeps none.
#pragma once

#include <functional>
#include <string>

namespace korvus::playback {

class TemporaryFiles {
 public:
  virtual ~TemporaryFiles() = default;
  // Calls make, which creates a temporary file and returns its path (empty
  // when it made none), and keeps the path, with nothing able to end the
  // process in between. Returns a slot for forget(), or -1 for none. Safe
  // on several threads at once.
  virtual int make_and_keep(const std::function<std::string()>& make) = 0;
  // The file has been renamed or removed; -1 is ignored.
  virtual void forget(int slot) = 0;
};

// Keeps no file: for hosts that nothing ends early (the web page, tests).
class NoTemporaryFiles final : public TemporaryFiles {
 public:
  int make_and_keep(const std::function<std::string()>& make) override {
    make();
    return -1;
  }
  void forget(int) override {}
};

}  // namespace korvus::playback
