// korvus-convert: renders whole folders of soundfiles to sound files, on
// every CPU the process may use.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert_options.h"
#include "convert/converter.h"
#include "convert/cpus.h"
#include "convert/plan.h"
#include "convert/progress.h"
#include "files/replaced_file.h"
#include "host/signals.h"
#include "host/terminal_line.h"

namespace {

using namespace korvus::convert;

constexpr size_t DEFAULT_COLUMNS = 80;

// What goes to stderr while converting: on a terminal a progress bar with
// the failures above it, otherwise one line per file; --quiet leaves only
// the failures.
class Report {
 public:
  Report(bool bar, bool quiet) : bar_(bar && !quiet), quiet_(quiet) {}

  void job_finished(const Job& job) {
    if ((quiet_ || bar_) && job.state != JobState::failed) return;
    erase_bar();
    std::fprintf(stderr, "%s\n", job_line(job).c_str());
    draw_bar();
  }
  void progress(const Progress& progress) {
    if (!bar_) return;
    text_ = progress_line(progress,
                          korvus::host::terminal_columns(stderr).value_or(DEFAULT_COLUMNS) - 1);
    draw_bar();
  }
  void erase_bar() { line_.erase(); }
  void summary(const std::vector<Job>& jobs, double elapsed_seconds, bool stopped) {
    erase_bar();
    text_.clear();
    if (!quiet_) std::fputs(summary_text(jobs, elapsed_seconds, stopped).c_str(), stderr);
  }

 private:
  void draw_bar() {
    if (bar_ && !text_.empty()) line_.draw(text_);
  }

  bool bar_;
  bool quiet_;
  std::string text_;
  korvus::host::TerminalLine line_{stderr};
};

int usage_error(const std::string& error) {
  std::fprintf(stderr, "korvus-convert: %s\nTry 'korvus-convert --help'.\n", error.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  korvus::files::open_standard_descriptors();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedConvertLine parsed = parse_convert_line(arguments);
  if (!parsed.error.empty()) return usage_error(parsed.error);
  const ConvertOptions& options = parsed.options;
  if (options.help) {
    std::fputs(convert_help_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("korvus-convert %s\n", KORVUS_VERSION);
    return 0;
  }

  std::FILE* log_file = nullptr;
  if (options.log_path) {
    log_file = std::fopen(options.log_path->c_str(), "w");
    if (log_file == nullptr) {
      std::fprintf(stderr, "korvus-convert: cannot write the log '%s': %s\n",
                   options.log_path->c_str(), std::strerror(errno));
      return 1;
    }
  }
  korvus::host::SignalHandling signals;
  signals.install(nullptr);
  const auto stop_requested = [&signals] { return signals.stop_signal() != 0; };

  std::vector<Job> jobs = plan_jobs(options);
  if (jobs.empty()) {
    std::fprintf(stderr,
                 "korvus-convert: no soundfiles found: folders are searched for .kvs files%s\n",
                 options.recursive ? "" : " (--recursive searches their subfolders too)");
    if (log_file != nullptr) std::fclose(log_file);
    return 1;
  }
  Report report(isatty(STDERR_FILENO) == 1, options.quiet);
  for (const Job& job : jobs) {
    if (job.state != JobState::pending) report.job_finished(job);
  }
  unsigned workers = options.jobs;
  std::string why = "--jobs";
  if (workers == 0) {
    const UsableCpus cpus = usable_cpus();
    workers = cpus.count;
    why = usable_cpus_text(cpus);
  }
  if (options.verbose) {
    const auto pending = std::count_if(
        jobs.begin(), jobs.end(), [](const Job& job) { return job.state == JobState::pending; });
    const auto at_once = std::max<std::ptrdiff_t>(1, std::min<std::ptrdiff_t>(workers, pending));
    std::fprintf(stderr, "korvus-convert: converting %td %s, %td at once: %s\n", pending,
                 pending == 1 ? "file" : "files", at_once, why.c_str());
  }
  PlayerLog log(log_file);
  const auto start = std::chrono::steady_clock::now();
  convert_all(options, jobs, workers, stop_requested, log,
              {.job_finished = [&report](const Job& job) { report.job_finished(job); },
               .progress = [&report](const Progress& progress) { report.progress(progress); }});
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool stopped = stop_requested();
  report.summary(jobs, elapsed, stopped);

  bool failed = false;
  for (const Job& job : jobs) failed = failed || job.state == JobState::failed;
  if (log_file != nullptr && std::fclose(log_file) != 0) {
    std::fprintf(stderr, "korvus-convert: the log '%s' could not be written in full\n",
                 options.log_path->c_str());
    failed = true;
  }
  signals.reraise_stop_signal();
  return failed ? 1 : 0;
}
