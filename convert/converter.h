// Converting the planned jobs on several workers, each file through the
// same render as `korvus --output`, with the player's text kept from the
// terminal and, when asked for, in a log.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "convert/convert_options.h"
#include "convert/plan.h"
#include "convert/progress.h"

namespace korvus::convert {

// The player's text of every file, one section per file, each written
// whole. Safe to use from several workers.
class PlayerLog {
 public:
  // The file stays the caller's; nullptr keeps nothing.
  explicit PlayerLog(std::FILE* file) : file_(file) {}
  void add(const Job& job, const std::string& text);
  // Why a write failed (nothing more is written then), or empty.
  std::string error() const;

 private:
  mutable std::mutex mutex_;
  std::FILE* file_;
  std::string error_;
};

// Renders one pending job and sets its state, reason and play time. A stop
// leaves it pending, and its output as it was. The render takes up to
// `threads_at_most` threads while processors are idle at its start (see
// output/cpu_room.h), one otherwise.
void convert_one(const ConvertOptions& options, Job& job,
                 const std::function<bool()>& stop_requested, PlayerLog& log,
                 uint32_t threads_at_most = 1);

struct ConvertEvents {
  std::function<void(const Job&)> job_finished;   // a pending job has been converted or failed
  std::function<void(const Progress&)> progress;  // a few times a second and after each job
};

// Converts every pending job on up to `workers` threads; the events come on
// the calling thread. Once stop_requested() is true no job starts, and those
// under way end without output; returns when every worker has ended.
void convert_all(const ConvertOptions& options, std::span<Job> jobs, unsigned workers,
                 const std::function<bool()>& stop_requested, PlayerLog& log,
                 const ConvertEvents& events);

}  // namespace korvus::convert
