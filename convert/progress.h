// What korvus-convert shows while it works: a progress bar for a terminal,
// and the texts of its per-file lines and of its summary. Pure text, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "convert/plan.h"

namespace korvus::convert {

struct Progress {
  size_t files_done = 0;  // converted, failed or skipped
  size_t files_total = 0;
  double audio_seconds_done = 0;  // rendered
  double elapsed_seconds = 0;
  // The play time of the files to convert as their headers give it, and of
  // those finished: what the bar and the time left count.
  double expected_seconds_done = 0;
  double expected_seconds_total = 0;
};

// "1:02:03" or "2:03".
std::string clock_text(double seconds);

// One line of at most `width` columns: a bar of the audio done, the files
// done of all, the audio rendered ("12:34 of audio"), the speed as times
// real time and the time left, reckoned from the audio still to go.
std::string progress_line(const Progress& progress, size_t width);

// The line that reports a finished job: "converted IN -> OUT (3:05)",
// "skipped IN: REASON" or "failed IN: REASON".
std::string job_line(const Job& job);

// The closing lines: how many were converted, skipped and failed, and each
// failed file with its reason. `stopped`: the run was stopped, and the
// pending jobs are counted as not converted.
std::string summary_text(std::span<const Job> jobs, double elapsed_seconds, bool stopped);

}  // namespace korvus::convert
