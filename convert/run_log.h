// korvus-convert's --log=FILE, written as korvus writes its port log: never
// a soundfile or an output of the run, only a regular file (or /dev/null),
// under a temporary name beside it that is renamed onto it at the end; a
// failed write fails the run and leaves the file as it was.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "convert/plan.h"
#include "files/replaced_file.h"

namespace korvus::convert {

// Why the log may not be written at path, given the run's jobs: a name of a
// soundfile (as `--log *.kvs` gives, the log's name forgotten), an input or
// an output of the run by any name or link, or a file that is no regular
// one. Empty when it may.
std::string log_refusal(const std::string& path, std::span<const Job> jobs);

class RunLogFile {
 public:
  RunLogFile() = default;
  // Removes the temporary file unless finish() kept it.
  ~RunLogFile();
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;

  // Creates the temporary file, which a signal that ends the process
  // removes: empty, or why it cannot be.
  std::string open(const std::string& path);
  // The stream to write the log to; nullptr before open().
  std::FILE* stream() const { return stream_; }
  // Closes the stream and, when keep and everything was written, renames the
  // file onto its name: empty, or why the log was not kept.
  std::string finish(bool keep);

 private:
  std::optional<files::ReplacedFile> file_;
  std::FILE* stream_ = nullptr;
  int temporary_slot_ = -1;  // with SignalHandling
};

}  // namespace korvus::convert
