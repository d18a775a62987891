// The hidden temporary files that korvus's programs write before renaming
// them onto the names the user gave: their names, the mark that a living
// process still writes one, and the removal of those that killed runs left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvus::files {

// Every temporary file's name starts so: ".korvus-PID-N".
inline constexpr std::string_view TEMPORARY_PREFIX = ".korvus-";

// A name for a temporary file beside target (in its directory): the
// process id and a number that no other writer of this process has had, so
// that any number of threads can write into one folder at once.
std::string temporary_name_beside(const std::string& target);

// Marks the open temporary file as written by a living process: a lock that
// the kernel drops when the last descriptor closes, even after SIGKILL.
void mark_in_use(int fd);

struct StaleRemoval {
  size_t files = 0;
  uint64_t bytes = 0;
};

// Removes from directory the temporary files that runs of korvus's programs
// left when they were killed (SIGKILL, a power cut): named as above, regular
// files of this user, whose process no longer runs and which no process
// holds in use. Files of living runs are never touched.
StaleRemoval remove_stale_temporaries(const std::string& directory);

// The folder that path lies in: "." for a bare name.
std::string folder_of(const std::string& path);

// Removes the stale temporary files in the folder of target (links already
// followed) and returns the note to print, empty when there were none.
std::string remove_stale_temporaries_beside(const std::string& target);

// "removed 2 temporary files (310.2 MB) that ended runs left in 'DIR'",
// empty when none was removed.
std::string stale_removal_note(const StaleRemoval& removal, const std::string& directory);

// A size as a person reads it: "512 bytes", "12.3 kB", "4.5 MB", "1.2 GB".
std::string size_text(uint64_t bytes);

}  // namespace korvus::files
