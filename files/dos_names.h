// How every program finds a file by a name from a DOS archive, where names
// came in any case: MUSIC finds music.KVS. One rule and one set of reasons.
#pragma once

#include <string>

namespace korvus::files {

struct FoundName {
  std::string path;     // the name to open: as given, or the match
  std::string failure;  // why it names no file, when that is already known
};

// The exact name when something has it. Otherwise the entries of its folder
// (the folder as given) whose names match its last part without regard to
// case: the one regular file among them (a folder TUNE.KVS beside Tune.kvs
// is no rival), or the first of the others (so that a folder reports as
// one). Failures: "no such file", and, for several regular files, "ambiguous:
// 'MUSIC.KVS' and 'Music.Kvs' both match; give the exact name".
FoundName find_case_blind(const std::string& name);

// A failed open's or stat's errno in the words every program uses: "no
// such file", "permission denied", else the system's text.
std::string open_failure_text(int error);

}  // namespace korvus::files
