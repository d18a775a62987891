// A new file beside a target, to be renamed onto it once complete, so that
// a failed or stopped write never leaves the target half-written.
#pragma once

#include <string>

namespace korvus::audio {

struct TemporaryFile {
  int fd = -1;        // open for writing; -1 on failure
  std::string path;   // a hidden name in the target's directory
  std::string error;  // the reason, when fd is -1
};

// Creates the temporary file for target, refusing a target that exists and
// is not a regular file.
TemporaryFile create_temporary_beside(const std::string& target);

}  // namespace korvus::audio
