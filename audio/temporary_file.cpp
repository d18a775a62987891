#include "audio/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvus::audio {

namespace {

// Attempts at a free temporary name before giving up.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
constexpr mode_t NEW_FILE_MODE = 0666;  // the umask applies

// A hidden name in the target's directory, so that the rename stays on one
// file system.
std::string temporary_name(const std::string& path, int attempt) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return directory + "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) +
         ".part";
}

}  // namespace

TemporaryFile create_temporary_beside(const std::string& target) {
  TemporaryFile file;
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    file.error = S_ISDIR(existing.st_mode) ? "is a directory" : "not a regular file";
    return file;
  }
  for (int attempt = 0; file.fd < 0 && attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    file.path = temporary_name(target, attempt);
    file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
    if (file.fd < 0 && errno != EEXIST) {
      file.error = std::strerror(errno);
      return file;
    }
  }
  if (file.fd < 0) file.error = "no free temporary name beside it";
  return file;
}

}  // namespace korvus::audio
