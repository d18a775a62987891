/*
 * Renders the pending jobs on worker threads and tells the calling thread of each result. The
 * workers take jobs from a shared counter, run convert_one on them and queue their indices; the
 * calling thread empties the queue, adds up the progress and raises the events, so these need no
 * locking of their own. One mutex guards the queue and the count of running workers, while each
 * job is written by the single worker that took it. PlayerLog has its own mutex, since the workers
 * write to it directly.
 */
#include "convert/converter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "files/written_stream.h"
#include "frontend/frontend.h"
#include "host/run.h"
#include "host/signals.h"
#include "output/usable_cpus.h"
#include "playback/playback.h"

namespace korvus::convert {

namespace fs = std::filesystem;

namespace {

// The longest wait between two progress events while no file finishes, so that the elapsed time
// keeps moving.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(250);

// The player's console for one file: its text, kept in memory.
class ConsoleText {
 public:
  // The stream keeps the addresses of buffer_ and size_ and writes to them when flushed or closed,
  // so the object must stay where it is; hence no copying.
  ConsoleText() : file_(open_memstream(&buffer_, &size_)) {}
  ~ConsoleText() {
    // Closing comes before the free, because fclose may still write to the buffer or move it. Once
    // the stream is closed the buffer is the caller's to free.
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;
  std::FILE* get() const { return file_; }
  // What was written; the console is closed after.
  std::string take() {
    // buffer_ and size_ are only up to date after a flush or a close, so the stream is closed
    // before they are read. The null pointer then keeps the destructor from closing it again.
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    return buffer_ == nullptr ? std::string() : std::string(buffer_, size_);
  }

 private:
  // buffer_ and size_ must stay declared before file_: members are initialized in this order, and
  // open_memstream in file_'s initializer may already write to them.
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// The player's last line of text: what it said when it refused a file.
std::string last_line(const std::string& text) {
  // Blanks and line ends at the end are passed over first. "Loading\nBad file\n" gives end 15 and
  // start 7, so 8 characters from position 8: "Bad file".
  const size_t end = text.find_last_not_of(" \n");
  if (end == std::string::npos) return {};
  const size_t start = text.rfind('\n', end);
  // Without a line end before it, start is npos and start + 1 wraps to 0, so the length counts
  // from the text's beginning.
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

}  // namespace

void PlayerLog::add(const Job& job, const std::string& text) {
  if (file_ == nullptr) return;
  // Held for the whole section, so that the sections of two workers don't mix. file_ is set only
  // by the constructor and can be read before the lock.
  const std::lock_guard lock(mutex_);
  if (!error_.empty()) return;
  std::fprintf(file_, "==> %s -> %s\n", job.input.c_str(), job.output.c_str());
  std::fwrite(text.data(), 1, text.size(), file_);
  // Makes the next file's heading start on a line of its own.
  if (!text.empty() && text.back() != '\n') std::fputc('\n', file_);
  error_ = files::unwritten_reason(file_);
}

std::string PlayerLog::error() const {
  const std::lock_guard lock(mutex_);
  return error_;
}

void convert_one(const ConvertOptions& options, Job& job,
                 const std::function<bool()>& stop_requested, PlayerLog& log,
                 uint32_t threads_at_most) {
  std::error_code error;
  // An output without a folder part goes to the current folder and needs none made. Folders that
  // exist already are no error, so workers may share them.
  if (!job.output.parent_path().empty()) fs::create_directories(job.output.parent_path(), error);
  if (error) {
    job.state = JobState::failed;
    job.reason =
        "cannot make the folder '" + job.output.parent_path().string() + "': " + error.message();
    return;
  }
  // The render gets a pointer to this alias, and the player's arguments carry its name, so it has
  // to live until run_playback returns.
  const playback::FileAlias alias = playback::player_alias_for(job.input.string());
  playback::RunSettings settings;
  settings.player_arguments = player_arguments(options, alias.name);
  // Chosen at the render's start from the idle processors, within the
  // worker's share: with a worker on every CPU, that is one thread.
  settings.audio = playback::FileTarget{.path = job.output.string(),
                                        .rate_hz = options.rate_hz,
                                        .threads = 0,
                                        .threads_at_most = threads_at_most};
  settings.level = host::playback_level(options.level, true);
  settings.scramble_start = {.mode = options.scramble_start_mode, .value = options.scramble_start};

  ConsoleText console;
  if (console.get() == nullptr) {
    job.state = JobState::failed;
    job.reason = "no memory for the player's text";
    return;
  }
  std::string host_error;
  host::SignalTemporaryFiles temporary_files;
  const playback::PlaybackHost host{.console = console.get(),
                                    .stop_requested = stop_requested,
                                    .report_error =
                                        [&host_error](const std::string& message) {
                                          // Keeps the first message only, as later ones may just
                                          // follow from it.
                                          if (host_error.empty()) host_error = message;
                                        },
                                    .temporary_files = &temporary_files,
                                    .soundfile_alias = &alias};
  const playback::RunResult result = playback::run_playback(settings, host);
  // Closes the console, so it must come after the render; the log then gets its section for
  // stopped and failed files too.
  const std::string text = console.take();
  log.add(job, text);
  // Comes before the status is looked at: a stopped render is neither converted nor failed, and
  // its job stays pending.
  if (result.stopped) return;
  if (result.status == 0) {
    job.state = JobState::converted;
    // 96000 samples at 48000 Hz are 2 seconds.
    job.audio_seconds = double(result.samples_written) / options.rate_hz;
    return;
  }
  job.state = JobState::failed;
  // The host's own error comes first, then the player's last line, then the bare status, so that a
  // failed job has a reason to show.
  job.reason = host_error.empty() ? last_line(text) : host_error;
  if (job.reason.empty())
    job.reason = "the player ended with status " + std::to_string(result.status);
}

void convert_all(const ConvertOptions& options, std::span<Job> jobs, unsigned workers,
                 const std::function<bool()>& stop_requested, PlayerLog& log,
                 const ConvertEvents& events) {
  Progress progress;
  std::vector<size_t> pending;
  for (size_t index = 0; index < jobs.size(); ++index) {
    if (jobs[index].state == JobState::pending) {
      pending.push_back(index);
      progress.expected_seconds_total += jobs[index].expected_seconds;
    } else {
      // Jobs settled by the planning count as done from the start but add no expected seconds, so
      // they don't distort the share of work done.
      ++progress.files_done;
    }
  }
  progress.files_total = jobs.size();

  std::mutex mutex;
  std::condition_variable finished_changed;
  std::deque<size_t> finished;
  // Each worker takes the next position with one atomic step, so no job is taken twice and no lock
  // is needed for it.
  std::atomic<size_t> next = 0;
  // No more workers than files: 8 workers and 3 pending jobs make 3. With nothing pending it is 0,
  // and the loop below sends one progress event and returns.
  size_t running = std::max<size_t>(1, std::min<size_t>(workers, pending.size()));
  if (pending.empty()) running = 0;
  // Each worker's share of the processors, rounded up: fewer workers than
  // cores leave room for a render's own threads, as korvus alone takes them.
  const auto usable = size_t{output::usable_cpus().count};
  // 8 processors and 3 workers give (8 + 2) / 3 = 3 threads each, 8 workers give 1; a lone
  // worker's 8 is cut to 3.
  const auto share = static_cast<uint32_t>(std::clamp<size_t>(
      (usable + std::max<size_t>(running, 1) - 1) / std::max<size_t>(running, 1), 1, 3));
  const auto work = [&] {
    for (size_t taken = next++; taken < pending.size() && !stop_requested(); taken = next++) {
      convert_one(options, jobs[pending[taken]], stop_requested, log, share);
      // The job was filled in without the lock; queuing its index under it is what makes those
      // fields visible to the calling thread.
      const std::lock_guard lock(mutex);
      finished.push_back(pending[taken]);
      finished_changed.notify_one();
    }
    const std::lock_guard lock(mutex);
    --running;
    finished_changed.notify_one();
  };
  std::vector<std::jthread> threads;
  // Copied because workers that end early already count running down while the others are being
  // started.
  const size_t thread_count = running;
  for (size_t i = 0; i < thread_count; ++i) threads.emplace_back(work);

  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex);
  while (true) {
    finished_changed.wait_for(lock, PROGRESS_INTERVAL,
                              [&] { return !finished.empty() || running == 0; });
    std::deque<size_t> taken;
    taken.swap(finished);
    // Read under the same lock as the swap. A worker queues its last job before it counts itself
    // out, so at 0 the queue just taken holds everything left.
    const bool all_ended = running == 0;
    lock.unlock();
    for (const size_t index : taken) {
      const Job& job = jobs[index];
      // A job still pending here was stopped in mid-render and is not reported.
      if (job.state != JobState::pending) {
        ++progress.files_done;
        progress.expected_seconds_done += job.expected_seconds;
        progress.audio_seconds_done += job.audio_seconds;
        events.job_finished(job);
      }
    }
    progress.elapsed_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    events.progress(progress);
    // The threads are joined as the vector goes out of scope; it is declared after the mutex,
    // queue and counters that they use, and so is destroyed before them.
    if (all_ended) return;
    lock.lock();
  }
}

}  // namespace korvus::convert
