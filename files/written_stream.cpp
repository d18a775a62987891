#include "files/written_stream.h"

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

std::string plain_reason(std::string reason) {
  constexpr std::string_view SYSTEM_ERROR = "System error : ";
  if (reason.starts_with(SYSTEM_ERROR)) reason.erase(0, SYSTEM_ERROR.size());
  if (reason.ends_with('.')) reason.pop_back();
  if (reason == std::strerror(ENOSPC)) reason += "; free some space or choose another place";
  return reason;
}

}  // namespace korvus::files
