// The status line of a live run: one line on stderr with the playlist's
// place, the file's name, the play time heard and the file's whole time, a
// labelled level meter and the state (paused, muted, gain), redrawn a few
// times a second in place and erased at the end; for its first seconds,
// and again on '?', the keys take the meter's place. It is for a person
// watching a terminal, so it is drawn only there.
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
// Cells of the level meter.
inline constexpr int LEVEL_METER_WIDTH = 12;
// How long the keys are shown at the start and after '?'.
inline constexpr std::chrono::seconds HELP_SHOWN_FOR{6};
// The keys, as the help shows them.
inline constexpr const char* KEYS_HELP =
    "Space pause  Left/Right 5 s  Down/Up 60 s  n next  p previous  9/0 volume  m mute  q quit"
    "  ? keys";

// Whether a status line belongs on out: a terminal, and not --quiet.
bool status_line_wanted(std::FILE* out, bool quiet);

// Where a file stands in a playlist, and its name as shown.
struct StatusPlace {
  size_t index = 0;  // from 1; 0 when there is no playlist
  size_t count = 0;
  std::string name;
};

// The line's text, within max_columns: "[3/12] NAME  1:07 / 3:05  level
// |||||       |  paused  muted  -6 dB". The level (0 to 1) fills the meter;
// with help, the keys stand in its place. When the line is too long the
// meter goes first, then the keys, then the name is cut, then the rest.
std::string status_text(const StatusPlace& place, const playback::PlaybackState& state, bool help,
                        size_t max_columns = SIZE_MAX);

class StatusLine final : public playback::StatusDisplay {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Draws on out only when enabled; disabled, every call does nothing.
  StatusLine(std::FILE* out, bool enabled);
  // The file that plays now, for the lines that follow; shows the help again.
  void set_place(StatusPlace place, TimePoint now = std::chrono::steady_clock::now());
  // Shows the keys for HELP_SHOWN_FOR from now.
  void show_help(TimePoint now = std::chrono::steady_clock::now());
  // Redraws the line when now is at least STATUS_REDRAW_INTERVAL after the
  // last drawing (the first call always draws), with the highest level given
  // since, one column narrower than the terminal so that it never wraps.
  void update(TimePoint now, const playback::PlaybackState& state);
  // update() at the host's clock's now.
  void show(const playback::PlaybackState& state) override {
    update(std::chrono::steady_clock::now(), state);
  }
  // Clears the line, if one was drawn, leaving the cursor at its start.
  void erase() override;

 private:
  std::FILE* out_ = nullptr;
  TerminalLine line_;
  bool enabled_ = false;
  float peak_ = 0.0F;  // the highest level since the last drawing
  TimePoint last_drawn_{};
  TimePoint help_until_{};
  StatusPlace place_;
  playback::PlaybackState last_state_;
  std::optional<size_t> last_columns_;
};

}  // namespace korvus::host
