/*
 * Lays out and redraws the one-line display of a run: the place in the playlist, name, times,
 * flags, and a level meter or the key help. status_text does the layout from its arguments alone
 * and gives up parts until the line fits. StatusLine holds the state between updates: what was
 * last drawn, the peak level since then and how long the help stays. Its update can be called far
 * more often than the line is drawn, and draws only on a change or once the redraw interval has
 * passed.
 */
#include "host/status_line.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace korvus::host {

namespace {

constexpr uint32_t SECONDS_PER_MINUTE = 60;
constexpr const char* GAP = "  ";

std::string minutes_and_seconds(uint32_t seconds) {
  // 65 seconds become "1:05"; minutes are not turned into hours, so 3600 seconds become "60:00".
  const uint32_t rest = seconds % SECONDS_PER_MINUTE;
  return std::to_string(seconds / SECONDS_PER_MINUTE) + (rest < 10 ? ":0" : ":") +
         std::to_string(rest);
}

int filled_width(float level, int width) {
  // Written as a negated test because each comparison with NaN is false; the early returns keep
  // the result within 0 and width, so level_meter never asks for a negative count of dots.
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
  // to_string brings the minus sign itself, so only the plus is added here.
  std::string text = rounded > 0 ? "+" : "";
  text.append(std::to_string(rounded)).append(" dB");
  return text;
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
  // Tested after rounding, so a gain of 0.4 dB shows no flag instead of "0 dB".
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
  // The meter or help is the first part to go, then the end of the name.
  if (fits(name.size(), true)) return counter + name + times + flags + extra;
  if (fits(name.size(), false)) return counter + name + times + flags;
  // The name is cut, keeping its start and a gap.
  const size_t rest = counter.size() + times.size() + flags.size() + 2;
  // With 40 columns and a rest of 30, the name gets 10 characters; the 2 in rest is the gap after
  // it. A name that would keep only one character is left out.
  if (max_columns > rest + 1 && !place.name.empty()) {
    const size_t room = max_columns - rest;
    return counter + place.name.substr(0, std::min(room, place.name.size())) + GAP + times + flags;
  }
  return (counter + times + flags).substr(0, max_columns);
}

StatusLine::StatusLine(std::FILE* out, bool enabled)
    : out_(out), line_(out), enabled_(enabled && out != nullptr) {}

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
  // Gathered before the early return below, so a short peak between drawings still shows: 0.9
  // followed by 0.2 draws 0.9.
  if (state.level > peak_) peak_ = state.level;
  // Read at every drawing, so the line follows a resize; no limit when the
  // width cannot be told.
  const std::optional<size_t> columns = terminal_columns(out_);
  const bool resized = line_.shown() && columns != last_columns_;
  // A new second of the time heard is shown at once, so that the line
  // keeps time with the sound.
  const bool changed = state.paused != last_state_.paused || state.muted != last_state_.muted ||
                       state.gain_db != last_state_.gain_db || state.note != last_state_.note ||
                       std::floor(state.heard_seconds) != std::floor(last_state_.heard_seconds);
  // The interval holds back only a line that is already shown and unchanged; a level change alone
  // waits for it.
  if (line_.shown() && !resized && !changed && now - last_drawn_ < STATUS_REDRAW_INTERVAL) return;
  playback::PlaybackState shown_state = state;
  shown_state.level = peak_;
  // One column is left free, as a terminal may wrap once its last column is filled.
  line_.draw(status_text(place_, shown_state, now < help_until_, columns ? *columns - 1 : SIZE_MAX),
             columns);
  // Reset only after a drawing, so that the next peak starts from there.
  peak_ = 0.0F;
  last_drawn_ = now;
  last_state_ = state;
  last_columns_ = columns;
}

void StatusLine::erase() { line_.erase(); }

}  // namespace korvus::host
