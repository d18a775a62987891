// Which files korvus-convert renders and where each one goes: the inputs
// named, the .kvs files in the folders named, and an output path for each,
// with the layout under a folder kept under the output folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert_options.h"

namespace korvus::convert {

enum class JobState : uint8_t { pending, skipped, failed, converted };

struct Job {
  std::filesystem::path input;
  std::filesystem::path output;
  uint64_t input_bytes = 0;
  double expected_seconds = 0;  // the play time its header gives
  JobState state = JobState::pending;
  std::string reason;  // why it failed or was skipped
  double audio_seconds = 0;
};

// Whether a file name ends in .kvs, in any case.
bool is_soundfile_name(const std::filesystem::path& path);

// Every file to convert in the order given (a folder's files sorted by
// path), each pending, or already failed (no such input, an output that
// another input takes, an output that would replace its input) or skipped
// (its output exists and options.overwrite is not set). A pending job's
// expected_seconds come from its header.
std::vector<Job> plan_jobs(const ConvertOptions& options);

}  // namespace korvus::convert
