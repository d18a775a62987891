// One line of a terminal redrawn in place: korvus's status line and
// korvus-convert's progress bar.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace korvus::host {

// The width of the terminal that out writes to, if it can be told.
std::optional<size_t> terminal_columns(std::FILE* out);

class TerminalLine {
 public:
  // The stream must outlive the line.
  explicit TerminalLine(std::FILE* out) : out_(out) {}
  // Draws text over the line, from its start. Given the terminal's width
  // now: after the terminal has narrowed below the line last drawn, which
  // a terminal that rewraps its lines has put on several rows, everything
  // from the first of them is cleared first, so that the line is drawn whole.
  void draw(const std::string& text, std::optional<size_t> columns = std::nullopt);
  // Clears the line, if one was drawn, leaving the cursor at its start.
  void erase();
  bool shown() const { return shown_; }

 private:
  std::FILE* out_;
  bool shown_ = false;
  size_t last_width_ = 0;  // of the text last drawn
};

}  // namespace korvus::host
