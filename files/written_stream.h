// The last check of what a program wrote to a stream (its standard output,
// a report file): a closed pipe, a full disk or /dev/full is an error of the
// run, never a success.
#pragma once

#include <cstdio>
#include <string>

namespace korvus::files {

// Flushes stream: an empty string when everything written to it has gone
// out, else why not ("No space left on device").
std::string unwritten_reason(std::FILE* stream);

// Flushes the standard output; when it fails, says so on stderr as
// "PROGRAM: cannot write the standard output: REASON" and returns false.
// Every program calls it before it exits with 0.
bool standard_output_written(const char* program);

// A library's text for a failed system call, "System error : No space left
// on device.", as the system's own words ("Format not recognised." without
// its dot), with what to do when the disk is full.
std::string plain_reason(std::string reason);

}  // namespace korvus::files
