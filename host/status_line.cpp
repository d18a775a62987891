#include "host/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace korvus::host {

namespace {

// Back to the line's start, and clear from the cursor to the line's end
// (or, after a move up, to the screen's end).
constexpr const char* LINE_START = "\r";
constexpr const char* CLEAR_TO_END = "\033[K";
constexpr const char* CLEAR_BELOW = "\033[J";
constexpr uint32_t SECONDS_PER_MINUTE = 60;
constexpr const char* GAP = "  ";

std::string minutes_and_seconds(uint32_t seconds) {
  const uint32_t rest = seconds % SECONDS_PER_MINUTE;
  return std::to_string(seconds / SECONDS_PER_MINUTE) + (rest < 10 ? ":0" : ":") +
         std::to_string(rest);
}

int filled_width(float level, int width) {
  if (!(level > 0.0F)) return 0;  // also NaN
  if (level >= 1.0F) return width;
  return static_cast<int>(std::lround(level * static_cast<float>(width)));
}

// "level:[|||||.......]": a labelled meter of bars, unlike a progress bar.
std::string level_meter(float level) {
  const int filled = filled_width(level, LEVEL_METER_WIDTH);
  return "level:[" + std::string(size_t(filled), '|') +
         std::string(size_t(LEVEL_METER_WIDTH - filled), '.') + "]";
}

std::string gain_text(double gain_db) {
  const long rounded = std::lround(gain_db);
  std::string text = rounded > 0 ? "+" : "";
  text.append(std::to_string(rounded)).append(" dB");
  return text;
}

// The terminal's width, or no limit when it cannot be told.
size_t terminal_columns(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return SIZE_MAX;
  return size.ws_col;
}

}  // namespace

bool status_line_wanted(std::FILE* out, bool quiet) {
  return !quiet && out != nullptr && isatty(fileno(out)) != 0;
}

std::string status_text(const StatusPlace& place, const playback::PlaybackState& state, bool help,
                        size_t max_columns) {
  std::string counter;
  if (place.index != 0) {
    counter.append("[").append(std::to_string(place.index)).append("/");
    counter.append(std::to_string(place.count)).append("] ");
  }
  const std::string times =
      minutes_and_seconds(uint32_t(std::max(0.0, std::floor(state.heard_seconds)))) + " / " +
      minutes_and_seconds(state.total_seconds);
  std::string flags;
  const auto flag = [&flags](std::string_view text) { flags.append(GAP).append(text); };
  if (state.paused) flag("paused");
  if (state.muted) flag("muted");
  if (std::lround(state.gain_db) != 0) flag(gain_text(state.gain_db));
  if (!state.note.empty()) flag(state.note);
  std::string extra = GAP;
  extra.append(help ? std::string(KEYS_HELP) : level_meter(state.level));

  const std::string name = place.name.empty() ? "" : place.name + GAP;
  const auto fits = [&](size_t name_size, bool with_extra) {
    return counter.size() + name_size + times.size() + flags.size() +
               (with_extra ? extra.size() : 0) <=
           max_columns;
  };
  if (fits(name.size(), true)) return counter + name + times + flags + extra;
  if (fits(name.size(), false)) return counter + name + times + flags;
  // The name is cut, keeping its start and a gap.
  const size_t rest = counter.size() + times.size() + flags.size() + 2;
  if (max_columns > rest + 1 && !place.name.empty()) {
    const size_t room = max_columns - rest;
    return counter + place.name.substr(0, std::min(room, place.name.size())) + GAP + times + flags;
  }
  return (counter + times + flags).substr(0, max_columns);
}

StatusLine::StatusLine(std::FILE* out, bool enabled)
    : out_(out), enabled_(enabled && out != nullptr) {}

void StatusLine::set_place(StatusPlace place, TimePoint now) {
  place_ = std::move(place);
  show_help(now);
}

void StatusLine::show_help(TimePoint now) {
  help_until_ = now + HELP_SHOWN_FOR;
  last_drawn_ = TimePoint{};  // at the next update
}

void StatusLine::update(TimePoint now, const playback::PlaybackState& state) {
  if (!enabled_) return;
  if (state.level > peak_) peak_ = state.level;
  // Read at every drawing, so the line follows a resize.
  const size_t columns = terminal_columns(out_);
  const bool resized = shown_ && columns != last_columns_;
  const bool changed = state.paused != last_state_.paused || state.muted != last_state_.muted ||
                       state.gain_db != last_state_.gain_db || state.note != last_state_.note;
  if (shown_ && !resized && !changed && now - last_drawn_ < STATUS_REDRAW_INTERVAL) return;
  playback::PlaybackState shown_state = state;
  shown_state.level = peak_;
  const std::string text = status_text(place_, shown_state, now < help_until_,
                                       columns == SIZE_MAX ? columns : columns - 1);
  peak_ = 0.0F;
  std::string start = LINE_START;
  if (resized && columns != SIZE_MAX && last_width_ > columns) {
    // A terminal that rewraps its lines has put the old, longer line on
    // several rows: up to its first, and clear from there.
    const size_t rows = (last_width_ + columns - 1) / columns;
    if (rows > 1) start += "\033[" + std::to_string(rows - 1) + "A";
    start += CLEAR_BELOW;
  }
  std::fprintf(out_, "%s%s%s", start.c_str(), text.c_str(), CLEAR_TO_END);
  std::fflush(out_);
  shown_ = true;
  last_drawn_ = now;
  last_state_ = state;
  last_columns_ = columns;
  last_width_ = text.size();
}

void StatusLine::erase() {
  if (!shown_) return;
  std::fprintf(out_, "%s%s", LINE_START, CLEAR_TO_END);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace korvus::host
