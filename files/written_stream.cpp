#include "files/written_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace korvus::files {

std::string unwritten_reason(std::FILE* stream) {
  errno = 0;
  const bool flushed = std::fflush(stream) == 0;
  if (flushed && std::ferror(stream) == 0) return {};
  // An earlier write failed: stdio keeps only that it did, not why.
  return std::strerror(!flushed && errno != 0 ? errno : EIO);
}

bool standard_output_written(const char* program) {
  const std::string reason = unwritten_reason(stdout);
  if (reason.empty()) return true;
  std::fprintf(stderr, "%s: cannot write the standard output: %s\n", program, reason.c_str());
  return false;
}

int write_all(int fd, std::span<const uint8_t> bytes, std::optional<off_t> offset) {
  while (!bytes.empty()) {
    const ssize_t written = offset ? ::pwrite(fd, bytes.data(), bytes.size(), *offset)
                                   : ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EPIPE;
    bytes = bytes.subspan(size_t(written));
    if (offset) *offset += written;
  }
  return 0;
}

std::string plain_reason(std::string reason) {
  constexpr std::string_view SYSTEM_ERROR = "System error : ";
  if (reason.starts_with(SYSTEM_ERROR)) reason.erase(0, SYSTEM_ERROR.size());
  if (reason.ends_with('.')) reason.pop_back();
  if (reason == std::strerror(ENOSPC)) reason += "; free some space or choose another place";
  return reason;
}

}  // namespace korvus::files
