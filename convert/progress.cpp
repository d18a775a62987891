/*
 * Builds the progress line, the per-job lines and the closing summary as strings, from the values
 * passed in, with no state kept between calls. Figures go through formatted; a duration is first
 * made into text by clock_text. The bar and the time left follow expected play time, while the
 * speed follows the audio rendered.
 */
#include "convert/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvus::convert {

namespace {

constexpr size_t MIN_BAR_WIDTH = 10;
constexpr size_t MAX_BAR_WIDTH = 40;

// Text beyond 255 characters is cut, so paths and reasons, which may be longer, are joined as
// strings instead.
std::string formatted(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

std::string clock_text(double seconds) {
  // Rounding comes before the split into fields, so 59.6 gives 1:00 and not 0:60; a negative time
  // gives 0:00.
  const auto whole = static_cast<long long>(std::max(0.0, std::round(seconds)));
  if (whole >= 3600)
    return formatted("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return formatted("%lld:%02lld", whole / 60, whole % 60);
}

std::string progress_line(const Progress& progress, size_t width) {
  std::string figures =
      formatted(" %zu/%zu files  %s of audio", progress.files_done, progress.files_total,
                clock_text(progress.audio_seconds_done).c_str());
  if (progress.elapsed_seconds > 0 && progress.audio_seconds_done > 0) {
    figures += formatted("  %.0fx", progress.audio_seconds_done / progress.elapsed_seconds);
  }
  const double to_go = progress.expected_seconds_total - progress.expected_seconds_done;
  if (progress.expected_seconds_done > 0 && to_go > 0) {
    // Assumes the rest goes at the pace so far: 30 s spent on 100 of 400 expected seconds leaves
    // 30 * 300 / 100 = 90, shown as 1:30.
    const double left = progress.elapsed_seconds * to_go / progress.expected_seconds_done;
    figures += formatted("  %s left", clock_text(left).c_str());
  }
  // Files without a play time (all empty, say) count by their number.
  const double fraction = progress.expected_seconds_total > 0
                              ? progress.expected_seconds_done / progress.expected_seconds_total
                          : progress.files_total == 0
                              ? 1.0
                              : double(progress.files_done) / double(progress.files_total);
  // The 2 is for the brackets; comparing first keeps the unsigned subtraction from wrapping.
  const size_t room = width > figures.size() + 2 ? width - figures.size() - 2 : 0;
  // Without a bar the leading space has nothing to separate, so it is dropped before the cut to
  // width.
  if (room < MIN_BAR_WIDTH) return figures.substr(1, width);
  const size_t bar = std::min(room, MAX_BAR_WIDTH);
  // Truncated, so 0.99 of 40 cells fills 39 and only a fraction of 1 fills the bar; a larger one
  // is held to its width.
  const auto filled = std::min(bar, static_cast<size_t>(std::max(0.0, fraction) * double(bar)));
  std::string line(bar + 2, '.');
  line.front() = '[';
  line.replace(1, filled, filled, '#');
  line.back() = ']';
  return line + figures;
}

std::string job_line(const Job& job) {
  switch (job.state) {
    case JobState::converted:
      return "converted " + job.input.string() + " -> " + job.output.string() + " (" +
             clock_text(job.audio_seconds) + ")";
    case JobState::skipped:
      return "skipped " + job.input.string() + ": " + job.reason;
    case JobState::failed:
      return "failed " + job.input.string() + ": " + job.reason;
    case JobState::pending:
      break;
  }
  return "not converted " + job.input.string();
}

std::string summary_text(std::span<const Job> jobs, double elapsed_seconds, bool stopped) {
  size_t counts[4] = {};
  double audio_seconds = 0;
  for (const Job& job : jobs) {
    // Indexed by the state's enum value, so counts needs an element for each JobState.
    ++counts[size_t(job.state)];
    audio_seconds += job.audio_seconds;
  }
  const size_t converted = counts[size_t(JobState::converted)];
  const size_t failed = counts[size_t(JobState::failed)];
  const std::string elapsed =
      elapsed_seconds < 60 ? formatted("%.1f s", elapsed_seconds) : clock_text(elapsed_seconds);
  std::string text = formatted("%zu converted (%s of audio in %s), %zu skipped, %zu failed",
                               converted, clock_text(audio_seconds).c_str(), elapsed.c_str(),
                               counts[size_t(JobState::skipped)], failed);
  if (stopped) text += formatted(", %zu not converted: stopped", counts[size_t(JobState::pending)]);
  text += "\n";
  if (failed > 0) {
    text += "failed:\n";
    for (const Job& job : jobs) {
      if (job.state == JobState::failed)
        text += "  " + job.input.string() + ": " + job.reason + "\n";
    }
  }
  return text;
}

}  // namespace korvus::convert
