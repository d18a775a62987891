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
  // Draws text over the line, from its start.
  void draw(const std::string& text);
  // Clears the line, if one was drawn, leaving the cursor at its start.
  void erase();
  bool shown() const { return shown_; }

 private:
  std::FILE* out_;
  bool shown_ = false;
};

}  // namespace korvus::host
