#include "convert/plan.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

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
    const fs::path input(name);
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
  std::map<fs::path, size_t> job_of_output;
  // The same file named twice, through a folder and by name, is converted once.
  std::set<fs::path> inputs_seen;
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
    const auto [taken, fresh] = job_of_output.try_emplace(job.output, jobs.size());
    if (!fresh) {
      job.state = JobState::failed;
      job.reason = "its output '" + job.output.string() + "' is that of '" +
                   jobs[taken->second].input.string() + "' too";
    } else if (files::same_file(job.input.string(), job.output.string())) {
      job.state = JobState::failed;
      job.reason = "its output would replace it";
    } else if (!options.overwrite &&
               fs::symlink_status(job.output, error).type() != fs::file_type::not_found) {
      job.state = JobState::skipped;
      job.reason = "'" + job.output.string() + "' exists (--overwrite replaces it)";
    }
    if (job.state == JobState::pending)
      job.expected_seconds = expected_play_seconds(job.input, job.input_bytes);
    jobs.push_back(job);
  }
  return jobs;
}

}  // namespace korvus::convert
