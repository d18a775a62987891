#include "host/terminal_line.h"

#include <sys/ioctl.h>

namespace korvus::host {

namespace {

// Back to the line's start, and clear from the cursor to the line's end
// (or, after a move up, to the screen's end).
constexpr const char* LINE_START = "\r";
constexpr const char* CLEAR_TO_END = "\033[K";
constexpr const char* CLEAR_BELOW = "\033[J";

}  // namespace

std::optional<size_t> terminal_columns(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

void TerminalLine::draw(const std::string& text, std::optional<size_t> columns) {
  std::string start = LINE_START;
  if (shown_ && columns && *columns > 0 && last_width_ > *columns) {
    const size_t rows = (last_width_ + *columns - 1) / *columns;
    if (rows > 1) start += "\033[" + std::to_string(rows - 1) + "A";
    start += CLEAR_BELOW;
  }
  std::fprintf(out_, "%s%s%s", start.c_str(), text.c_str(), CLEAR_TO_END);
  std::fflush(out_);
  shown_ = true;
  last_width_ = text.size();
}

void TerminalLine::erase() {
  if (!shown_) return;
  std::fprintf(out_, "%s%s", LINE_START, CLEAR_TO_END);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace korvus::host
