#include "convert/plan.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "files/dos_names.h"
#include "files/replaced_file.h"
#include "format/soundfile.h"

namespace korvus::convert {

namespace fs = std::filesystem;

namespace {

// An input and the path of its output relative to the output folder (or to
// the input's own folder, in place).
struct Found {
  fs::path input;
  fs::path relative_output;
  std::string error;  // set when the input cannot be read
};

fs::path output_name(const fs::path& relative_input, OutputFormat format) {
  fs::path name = relative_input;
  name.replace_extension(std::string(extension_of(format)));
  return name;
}

// The .kvs files under a folder, sorted, and every folder that could not be
// read, as an error. Links to folders are not followed, so that no loop
// can form.
void find_in_folder(const fs::path& top, const ConvertOptions& options, std::vector<Found>& found) {
  std::vector<Found> files;
  std::vector<Found> unreadable;
  std::vector<fs::path> folders = {top};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    std::error_code error;
    for (fs::directory_iterator walk(folder, error); !error && walk != fs::directory_iterator();
         walk.increment(error)) {
      std::error_code type_error;
      if (options.recursive && walk->is_directory(type_error) && !walk->is_symlink(type_error)) {
        folders.push_back(walk->path());
      } else if (walk->is_regular_file(type_error) && is_soundfile_name(walk->path())) {
        files.push_back(
            {walk->path(), output_name(walk->path().lexically_relative(top), options.format), {}});
      }
    }
    if (error) unreadable.push_back({folder, {}, "cannot read the folder: " + error.message()});
  }
  std::sort(files.begin(), files.end(),
            [](const Found& a, const Found& b) { return a.input < b.input; });
  found.insert(found.end(), files.begin(), files.end());
  found.insert(found.end(), unreadable.begin(), unreadable.end());
}

std::vector<Found> find_inputs(const ConvertOptions& options) {
  std::vector<Found> found;
  for (const std::string& name : options.inputs) {
    // A name is found as korvus finds it: Sub/abc.kvs opens Sub/ABC.KVS.
    const files::FoundName named = files::find_case_blind(name);
    if (!named.failure.empty()) {
      found.push_back({name, {}, named.failure});
      continue;
    }
    const fs::path input(named.path);
    std::error_code error;
    const fs::file_status status = fs::status(input, error);
    if (fs::is_directory(status)) {
      find_in_folder(input, options, found);
    } else if (fs::is_regular_file(status)) {
      found.push_back({input, output_name(input.filename(), options.format), {}});
    } else if (error) {
      found.push_back({input, {}, error.message()});
    } else {
      found.push_back({input, {}, "not a regular file or a folder"});
    }
  }
  return found;
}

std::string quoted(const fs::path& path) {
  std::string text = "'";
  text += path.string();
  text += '\'';
  return text;
}

// What a write to path lands on, links followed, even to a file that does
// not exist yet: two outputs, or an output and an input, with one key are
// one file.
fs::path landing_key(const fs::path& path) {
  std::error_code error;
  const fs::path key = fs::weakly_canonical(files::resolve_links(path.string()), error);
  return error ? path : key;
}

// The inputs of the planned jobs by their identity and by their landing
// key, so that an output that would write over any of them is found.
class PlannedInputs {
 public:
  void add(const Job& job) {
    if (const std::optional<files::FileIdentity> identity = files::identity_of(job.input)) {
      by_identity_.emplace(std::make_pair(identity->device, identity->inode), job.input);
    }
    by_key_.emplace(landing_key(job.input), job.input);
  }
  // The input that a write to path would replace, if any.
  std::optional<fs::path> written_by(const fs::path& path) const {
    if (const std::optional<files::FileIdentity> identity = files::identity_of(path.string())) {
      const auto found = by_identity_.find(std::make_pair(identity->device, identity->inode));
      if (found != by_identity_.end()) return found->second;
    }
    const auto found = by_key_.find(landing_key(path));
    if (found != by_key_.end()) return found->second;
    return std::nullopt;
  }

 private:
  std::map<std::pair<dev_t, ino_t>, fs::path> by_identity_;
  std::map<fs::path, fs::path> by_key_;
};

// The play time that a soundfile's header gives; 0 for a file too short to
// hold one, or one that cannot be read.
double expected_play_seconds(const fs::path& input, uint64_t bytes) {
  uint8_t header[SOUNDFILE_HEADER_BYTES] = {};
  std::ifstream file(input, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  return soundfile_play_seconds(bytes, parse_soundfile_header(header));
}

}  // namespace

bool is_soundfile_name(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() != 4) return false;
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return lower == ".kvs";
}

std::vector<Job> plan_jobs(const ConvertOptions& options) {
  std::vector<Job> jobs;
  // The same file named twice, through a folder and by name, is converted once.
  std::set<fs::path> inputs_seen;
  PlannedInputs inputs;
  for (const Found& found : find_inputs(options)) {
    std::error_code error;
    if (found.error.empty() &&
        !inputs_seen.insert(fs::weakly_canonical(found.input, error)).second) {
      continue;
    }
    Job job;
    job.input = found.input;
    if (!found.error.empty()) {
      job.state = JobState::failed;
      job.reason = found.error;
      jobs.push_back(job);
      continue;
    }
    job.output = options.in_place ? output_name(found.input, options.format)
                                  : fs::path(*options.output_dir) / found.relative_output;
    job.output = job.output.lexically_normal();
    job.input_bytes = fs::file_size(job.input, error);
    inputs.add(job);
    jobs.push_back(job);
  }
  // Once every input is known: an output may lead (through a link) to any.
  std::map<fs::path, size_t> job_of_output;
  for (size_t index = 0; index < jobs.size(); ++index) {
    Job& job = jobs[index];
    if (job.state != JobState::pending) continue;
    std::error_code error;
    const auto [taken, fresh] = job_of_output.try_emplace(landing_key(job.output), index);
    if (!fresh) {
      job.state = JobState::failed;
      job.reason = "its output " + quoted(job.output) + " is that of " +
                   quoted(jobs[taken->second].input) + " too";
    } else if (const std::optional<fs::path> input = inputs.written_by(job.output)) {
      job.state = JobState::failed;
      job.reason = *input == job.input ? std::string("its output would replace it")
                                       : "its output " + quoted(job.output) + " is the soundfile " +
                                             quoted(*input) + "; choose another output";
    } else if (!options.overwrite &&
               fs::symlink_status(job.output, error).type() != fs::file_type::not_found) {
      job.state = JobState::skipped;
      job.reason = quoted(job.output) + " exists (--overwrite replaces it)";
    }
    if (job.state == JobState::pending)
      job.expected_seconds = expected_play_seconds(job.input, job.input_bytes);
  }
  return jobs;
}

}  // namespace korvus::convert
