// The status line of a live run: one line on stderr with the elapsed and
// total play time and a level meter, redrawn a few times a second in place
// and erased at the end. It is for a person watching a terminal, so it is
// drawn only there.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/terminal_line.h"
#include "playback/status_display.h"

namespace korvus::host {

// Often enough to look alive, rarely enough to cost nothing.
inline constexpr std::chrono::milliseconds STATUS_REDRAW_INTERVAL{200};
// Characters of the level meter between its brackets.
inline constexpr int LEVEL_METER_WIDTH = 30;

// Whether a status line belongs on out: a terminal, and not --quiet.
bool status_line_wanted(std::FILE* out, bool quiet);

// The line's text: "m:ss / m:ss [####      ]", level 0 to 1 filling the
// meter (values outside are held to it). Within max_columns: the meter
// narrows, then goes, then the text is cut.
std::string status_text(uint32_t elapsed_seconds, uint32_t total_seconds, float level,
                        size_t max_columns = SIZE_MAX);

class StatusLine final : public playback::StatusDisplay {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Draws on out only when enabled; disabled, every call does nothing.
  StatusLine(std::FILE* out, bool enabled);
  // Redraws the line when now is at least STATUS_REDRAW_INTERVAL after the
  // last drawing (the first call always draws), with the highest level given
  // since, one column narrower than the terminal so that it never wraps.
  void update(TimePoint now, uint32_t elapsed_seconds, uint32_t total_seconds, float level);
  // update() at the host's clock's now.
  void show(uint32_t elapsed_seconds, uint32_t total_seconds, float level) override {
    update(std::chrono::steady_clock::now(), elapsed_seconds, total_seconds, level);
  }
  // Clears the line, if one was drawn, leaving the cursor at its start.
  void erase() override;

 private:
  std::FILE* out_ = nullptr;
  TerminalLine line_;
  bool enabled_ = false;
  float peak_ = 0.0F;  // the highest level since the last drawing
  TimePoint last_drawn_{};
};

}  // namespace korvus::host
