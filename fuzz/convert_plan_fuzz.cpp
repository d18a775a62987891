// korvus-convert's planning over any command line and any small tree of
// files: the option splitter, the case-blind lookup of named files, the
// folder walk, the outputs and their conflicts (links onto inputs among
// them), the log's refusal, the name the player (and the web page) gives
// each file, and the text of every line it would print.
//
// Input layout: parts separated by NUL bytes. Byte 0 gives how many of the
// first parts are entries to make (low 3 bits); an entry ending in '/' is a
// folder, one starting with '@' is a link ("@NAME>TARGET"), any other a
// file. The remaining parts are the command line. Entries and inputs that
// would leave the scratch folder (absolute, "..") are dropped.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_options.h"
#include "convert/plan.h"
#include "convert/progress.h"
#include "convert/run_log.h"
#include "frontend/frontend.h"
#include "playback/file_runtime.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_PARTS = 24;
constexpr size_t MAX_PART_BYTES = 200;

// A folder of this process's own, removed when the process ends. Each
// input runs with it as the current directory, which is then put back, so
// that the fuzzer finds its corpus where it left it.
class Scratch {
 public:
  Scratch() {
    char directory[] = "/tmp/korvus-fuzz-plan-XXXXXX";
    if (mkdtemp(directory) == nullptr) std::abort();
    root_ = directory;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(root_, ignored);
    });
  }
  void enter() {
    before_ = fs::current_path();
    fs::current_path(root_);
  }
  // Leaves the folder, emptied.
  void leave() {
    fs::current_path(before_);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root_, ignored)) fs::remove_all(entry, ignored);
  }

 private:
  static inline fs::path root_;
  fs::path before_;
};

bool stays_inside(std::string_view path) {
  if (path.starts_with('/')) return false;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void make_entry(const std::string& entry) {
  std::error_code ignored;
  if (entry.starts_with('@')) {
    const size_t arrow = entry.find('>');
    if (arrow == std::string::npos) return;
    const std::string name = entry.substr(1, arrow - 1);
    const std::string target = entry.substr(arrow + 1);
    // A link out of the folder would let the walk roam the machine.
    if (name.empty() || !stays_inside(name) || !stays_inside(target)) return;
    fs::create_directories(fs::path(name).parent_path(), ignored);
    fs::create_symlink(target, name, ignored);
  } else if (entry.ends_with('/')) {
    fs::create_directories(entry, ignored);
  } else if (!entry.empty()) {
    fs::create_directories(fs::path(entry).parent_path(), ignored);
    std::ofstream(entry) << "x";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (size == 0) return 0;
  scratch.enter();
  std::vector<std::string> parts;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t start = 0; start <= text.size() && parts.size() < MAX_PARTS;) {
    const size_t end = std::min(text.find('\0', start), text.size());
    parts.emplace_back(text.substr(start, std::min(end - start, MAX_PART_BYTES)));
    start = end + 1;
  }
  const size_t entries = std::min<size_t>(data[0] & 7, parts.size());
  for (size_t index = 0; index < entries; ++index) {
    if (stays_inside(parts[index]) || parts[index].starts_with('@')) make_entry(parts[index]);
  }
  std::vector<std::string> arguments;
  for (size_t index = entries; index < parts.size(); ++index) {
    // Options may name anything (nothing is written); inputs are walked.
    if (parts[index].starts_with("--") || stays_inside(parts[index])) {
      arguments.push_back(parts[index]);
    }
  }
  const korvus::convert::ParsedConvertLine parsed = korvus::convert::parse_convert_line(arguments);
  if (parsed.error.empty() && !parsed.options.help && !parsed.options.version) {
    const std::vector<korvus::convert::Job> jobs = korvus::convert::plan_jobs(parsed.options);
    for (const korvus::convert::Job& job : jobs) {
      if (korvus::convert::job_line(job).empty()) std::abort();
      const korvus::playback::FileAlias alias =
          korvus::playback::player_alias_for(job.input.string());
      if (alias.name.empty() || alias.name.size() >= korvus::ARGUMENT_RECORD_BYTES ||
          alias.name.find('.') == std::string::npos || alias.name.find('/') != std::string::npos) {
        std::abort();
      }
      if (job.state == korvus::convert::JobState::pending && job.output.empty()) std::abort();
    }
    if (parsed.options.log_path) korvus::convert::log_refusal(*parsed.options.log_path, jobs);
    korvus::convert::summary_text(jobs, 1.5, (data[0] & 8) != 0);
  }
  scratch.leave();
  return 0;
}
