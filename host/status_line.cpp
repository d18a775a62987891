#include "host/status_line.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace korvus::host {

namespace {

constexpr uint32_t SECONDS_PER_MINUTE = 60;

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

}  // namespace

bool status_line_wanted(std::FILE* out, bool quiet) {
  return !quiet && out != nullptr && isatty(fileno(out)) != 0;
}

std::string status_text(uint32_t elapsed_seconds, uint32_t total_seconds, float level,
                        size_t max_columns) {
  const std::string times =
      minutes_and_seconds(elapsed_seconds) + " / " + minutes_and_seconds(total_seconds);
  // " [" and "]" around the meter, which needs a cell at least.
  constexpr size_t METER_FRAME = 3;
  if (max_columns < times.size() + METER_FRAME + 1) return times.substr(0, max_columns);
  const int width = static_cast<int>(
      std::min<size_t>(LEVEL_METER_WIDTH, max_columns - times.size() - METER_FRAME));
  const int filled = filled_width(level, width);
  return times + " [" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), ' ') + "]";
}

StatusLine::StatusLine(std::FILE* out, bool enabled)
    : out_(out), line_(out), enabled_(enabled && out != nullptr) {}

void StatusLine::update(TimePoint now, uint32_t elapsed_seconds, uint32_t total_seconds,
                        float level) {
  if (!enabled_) return;
  if (level > peak_) peak_ = level;
  if (line_.shown() && now - last_drawn_ < STATUS_REDRAW_INTERVAL) return;
  // Read at every drawing, so the line follows a resize; no limit when the
  // width cannot be told.
  const std::optional<size_t> columns = terminal_columns(out_);
  line_.draw(status_text(elapsed_seconds, total_seconds, peak_, columns ? *columns - 1 : SIZE_MAX));
  peak_ = 0.0F;
  last_drawn_ = now;
}

void StatusLine::erase() { line_.erase(); }

}  // namespace korvus::host
