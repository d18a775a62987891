#include "host/status_line.h"

#include <unistd.h>

#include <cmath>

namespace korvus::host {

namespace {

// Back to the line's start, and clear from the cursor to the line's end.
constexpr const char* LINE_START = "\r";
constexpr const char* CLEAR_TO_END = "\033[K";
constexpr uint32_t SECONDS_PER_MINUTE = 60;

std::string minutes_and_seconds(uint32_t seconds) {
  const uint32_t rest = seconds % SECONDS_PER_MINUTE;
  return std::to_string(seconds / SECONDS_PER_MINUTE) + (rest < 10 ? ":0" : ":") +
         std::to_string(rest);
}

int filled_width(float level) {
  if (!(level > 0.0F)) return 0;  // also NaN
  if (level >= 1.0F) return LEVEL_METER_WIDTH;
  return static_cast<int>(std::lround(level * static_cast<float>(LEVEL_METER_WIDTH)));
}

}  // namespace

bool status_line_wanted(std::FILE* out, bool quiet) {
  return !quiet && out != nullptr && isatty(fileno(out)) != 0;
}

std::string status_text(uint32_t elapsed_seconds, uint32_t total_seconds, float level) {
  const int filled = filled_width(level);
  return minutes_and_seconds(elapsed_seconds) + " / " + minutes_and_seconds(total_seconds) + " [" +
         std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(LEVEL_METER_WIDTH - filled), ' ') + "]";
}

StatusLine::StatusLine(std::FILE* out, bool enabled)
    : out_(out), enabled_(enabled && out != nullptr) {}

void StatusLine::update(TimePoint now, uint32_t elapsed_seconds, uint32_t total_seconds,
                        float level) {
  if (!enabled_ || (shown_ && now - last_drawn_ < STATUS_REDRAW_INTERVAL)) return;
  const std::string text = status_text(elapsed_seconds, total_seconds, level);
  std::fprintf(out_, "%s%s%s", LINE_START, text.c_str(), CLEAR_TO_END);
  std::fflush(out_);
  shown_ = true;
  last_drawn_ = now;
}

void StatusLine::erase() {
  if (!shown_) return;
  std::fprintf(out_, "%s%s", LINE_START, CLEAR_TO_END);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace korvus::host
