// The last check of what a program wrote to a stream (its standard output,
// a report file): a closed pipe, a full disk or /dev/full is an error of the
// run, never a success.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace korvus::files {

// Flushes stream: an empty string when everything written to it has gone
// out, else why not ("No space left on device").
std::string unwritten_reason(std::FILE* stream);

// Flushes the standard output; when it fails, says so on stderr as
// "PROGRAM: cannot write the standard output: REASON" and returns false.
// Every program calls it before it exits with 0.
bool standard_output_written(const char* program);

// Writes all of `bytes` to fd, at `offset` when given and else where the
// file stands, through interrupted calls: 0, or the errno of the write
// that failed (EPIPE for one that wrote nothing).
int write_all(int fd, std::span<const uint8_t> bytes, std::optional<off_t> offset = std::nullopt);

// A library's text for a failed system call, "System error : No space left
// on device.", as the system's own words ("Format not recognised." without
// its dot), with what to do when the disk is full.
std::string plain_reason(std::string reason);

}  // namespace korvus::files
