#include "host/terminal_line.h"

#include <sys/ioctl.h>

namespace korvus::host {

namespace {

// Back to the line's start, and clear from the cursor to the line's end.
constexpr const char* LINE_START = "\r";
constexpr const char* CLEAR_TO_END = "\033[K";

}  // namespace

std::optional<size_t> terminal_columns(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

void TerminalLine::draw(const std::string& text) {
  std::fprintf(out_, "%s%s%s", LINE_START, text.c_str(), CLEAR_TO_END);
  std::fflush(out_);
  shown_ = true;
}

void TerminalLine::erase() {
  if (!shown_) return;
  std::fprintf(out_, "%s%s", LINE_START, CLEAR_TO_END);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace korvus::host
