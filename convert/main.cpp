// korvus-convert: renders whole folders of soundfiles to sound files, on
// every CPU the process may use.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "convert/convert_options.h"
#include "convert/converter.h"
#include "convert/plan.h"
#include "convert/progress.h"
#include "convert/run_log.h"
#include "files/replaced_file.h"
#include "files/shown_name.h"
#include "files/temporary_files.h"
#include "files/written_stream.h"
#include "host/signals.h"
#include "host/terminal_line.h"
#include "output/usable_cpus.h"

namespace {

using namespace korvus::convert;

// For a terminal that doesn't tell its width.
constexpr size_t DEFAULT_COLUMNS = 80;

// What goes to stderr while converting: on a terminal a progress bar with
// the failures above it, otherwise one line per file; --quiet leaves only
// the failures.
class Report {
 public:
  // --quiet turns the bar off here, so the other methods need to ask only bar_ before drawing. The
  // methods all run on the main thread, as convert_all raises its events there, and need no lock.
  Report(bool bar, bool quiet) : bar_(bar && !quiet), quiet_(quiet) {}

  void job_finished(const Job& job) {
    // With a bar or --quiet only failures get a line; with neither, each job does.
    if ((quiet_ || bar_) && job.state != JobState::failed) return;
    // The line has to go where the bar stands, so the bar is taken away first and drawn again
    // below it.
    erase_bar();
    std::fprintf(stderr, "%s\n", korvus::files::shown_on(stderr, job_line(job)).c_str());
    draw_bar();
  }
  void progress(const Progress& progress) {
    if (!bar_) return;
    // One column stays free, since text that fills the last one can make a terminal wrap: 80
    // columns leave 79 for the bar.
    text_ = progress_line(progress,
                          korvus::host::terminal_columns(stderr).value_or(DEFAULT_COLUMNS) - 1);
    draw_bar();
  }
  void erase_bar() { line_.erase(); }
  void summary(const std::vector<Job>& jobs, double elapsed_seconds, bool stopped) {
    erase_bar();
    // Without a text draw_bar does nothing, so the bar can't come back below the summary.
    text_.clear();
    if (!quiet_) {
      const std::string text = summary_text(jobs, elapsed_seconds, stopped);
      // Line by line, so that the line ends stay.
      size_t start = 0;
      // Only text up to a line end is printed, so the summary's last line must end in one too.
      for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        std::fprintf(stderr, "%s\n",
                     korvus::files::shown_on(stderr, text.substr(start, end - start)).c_str());
        start = end + 1;
      }
    }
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

void say(const std::string& text) {
  std::fprintf(stderr, "korvus-convert: %s\n", korvus::files::shown_on(stderr, text).c_str());
}

// The result is main's exit status: 2 tells a wrong command line from a failed conversion, which
// is 1.
int usage_error(const std::string& error) {
  say(error);
  std::fputs("Try 'korvus-convert --help'.\n", stderr);
  return 2;
}

// Removes what killed runs left in the folders that this run writes into,
// and says so.
void remove_stale_temporaries(const std::vector<Job>& jobs, const std::optional<std::string>& log) {
  // A set, so that a folder that many jobs write into is searched only once.
  std::set<std::string> folders;
  // Links are resolved first, so the folder is the one of the file behind a link and not the one
  // that holds the link.
  const auto add_folder_of = [&folders](const std::string& path) {
    folders.insert(korvus::files::folder_of(korvus::files::resolve_links(path)));
  };
  for (const Job& job : jobs) {
    // A job without an output path has no folder to look in.
    if (!job.output.empty()) add_folder_of(job.output.string());
  }
  if (log) add_folder_of(*log);
  for (const std::string& folder : folders) {
    const std::string note =
        korvus::files::stale_removal_note(korvus::files::remove_stale_temporaries(folder), folder);
    if (!note.empty()) say(note);
  }
}

}  // namespace

// Reads the options, plans the jobs, opens the log, clears old temporaries, converts, then sums up
// and finishes the log. Each step before the conversion can still end the run with nothing
// converted. Returns 2 for a wrong command line, 1 when a file or the log failed or nothing was
// found, otherwise 0.
int main(int argc, char** argv) {
  // Comes before any file is opened: the system gives a new file the lowest free descriptor, so
  // with 0, 1 or 2 closed a file could take the place of a standard stream.
  korvus::files::open_standard_descriptors();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedConvertLine parsed = parse_convert_line(arguments);
  if (!parsed.error.empty()) return usage_error(parsed.error);
  const ConvertOptions& options = parsed.options;
  if (options.help || options.version) {
    // Help wins when both are given.
    if (options.help) {
      std::fputs(convert_help_text().c_str(), stdout);
    } else {
      std::printf("korvus-convert %s\n", KORVUS_VERSION);
    }
    // A text that could not be written, to a full disk for instance, makes the status 1.
    return korvus::files::standard_output_written("korvus-convert") ? 0 : 1;
  }

  korvus::host::SignalHandling signals;
  // Installed before the planning and the worker threads, so a stop signal that comes early is
  // noted and keeps convert_all from starting a job.
  signals.install(nullptr);
  const auto stop_requested = [&signals] { return signals.stop_signal() != 0; };

  // The workers write into these elements through a span, so the vector must not grow or shrink
  // until convert_all has returned.
  std::vector<Job> jobs = plan_jobs(options);
  if (jobs.empty()) {
    say(std::string("no soundfiles found: folders are searched for .kvs files") +
        (options.recursive ? "" : " (--recursive searches their subfolders too)"));
    return 1;
  }
  RunLogFile log_file;
  if (options.log_path) {
    // The path is checked against the jobs before it is opened, so a refused log is never touched.
    std::string refusal = log_refusal(*options.log_path, jobs);
    if (refusal.empty()) refusal = log_file.open(*options.log_path);
    if (!refusal.empty()) {
      say("cannot write the log '" + *options.log_path + "': " + refusal);
      return 1;
    }
  }
  // Only after the log was accepted, so that a run refused for its log removes nothing.
  remove_stale_temporaries(jobs, options.log_path);
  Report report(isatty(STDERR_FILENO) == 1, options.quiet);
  // convert_all raises job_finished only for jobs that were pending when it began; those the
  // planning settled are reported here.
  for (const Job& job : jobs) {
    if (job.state != JobState::pending) report.job_finished(job);
  }
  unsigned workers = options.jobs;
  std::string why = "--jobs";
  if (workers == 0) {
    const korvus::output::UsableCpus cpus = korvus::output::usable_cpus();
    workers = cpus.count;
    why = korvus::output::usable_cpus_text(cpus);
  }
  if (options.verbose) {
    const auto pending = std::count_if(
        jobs.begin(), jobs.end(), [](const Job& job) { return job.state == JobState::pending; });
    // Follows convert_all's own count of workers, so the two must change together: --jobs=8 with 3
    // files to convert says 3 at once.
    const auto at_once = std::max<std::ptrdiff_t>(1, std::min<std::ptrdiff_t>(workers, pending));
    std::fprintf(stderr, "korvus-convert: converting %td %s, %td at once: %s\n", pending,
                 pending == 1 ? "file" : "files", at_once, why.c_str());
  }
  PlayerLog log(log_file.stream());
  const auto start = std::chrono::steady_clock::now();
  convert_all(options, jobs, workers, stop_requested, log,
              {.job_finished = [&report](const Job& job) { report.job_finished(job); },
               .progress = [&report](const Progress& progress) { report.progress(progress); }});
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read once the workers have ended, so a stop that came during the last file is told in the
  // summary too.
  const bool stopped = stop_requested();
  report.summary(jobs, elapsed, stopped);

  bool failed = false;
  // Counts failures from the planning as well; jobs that a stop left pending are not failures.
  for (const Job& job : jobs) failed = failed || job.state == JobState::failed;
  // The log tells what happened, a failure or a stop too; only a log that
  // could not be written whole is not kept.
  std::string log_error = log.error();
  // No worker is left to write to the stream by now. The argument says whether the log is worth
  // keeping: it is false once a section could not be written.
  const std::string finish_error = log_file.finish(log_error.empty());
  // The first error is the one to tell, so finish's counts only when no section failed before.
  if (log_error.empty()) log_error = finish_error;
  if (!log_error.empty()) {
    say("the log '" + *options.log_path + "' could not be written (" + log_error +
        "); it was not kept");
    failed = true;
  }
  // Comes last, so that the summary is out and the log finished before the signal is raised again.
  signals.reraise_stop_signal();
  return failed ? 1 : 0;
}
