// The port log in a build that writes no files of the host's (the web
// page): a run that asks for one is refused.
#include "playback/port_log_file.h"

namespace korvus::playback {

PortLogFile::PortLogFile(const std::optional<std::string>& path, pc::VirtualPc& pc,
                         const Reporter& report, TemporaryFiles& temporary_files)
    : pc_(pc), report_(report), temporary_files_(temporary_files), path_(path.value_or("")) {}

PortLogFile::~PortLogFile() = default;

void PortLogFile::close_files() {}

bool PortLogFile::open() {
  if (!wanted()) return true;
  report("this build writes no port log");
  return false;
}

bool PortLogFile::flush() { return true; }

bool PortLogFile::finish(bool) { return true; }

}  // namespace korvus::playback
