// The front end: the command line, the banner and messages, opening and
// sizing the soundfile, and the fixed order of calls that plays it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace korvus {

struct System;

// The largest sample buffer, and so the largest ring.
inline constexpr uint32_t MAX_BUFFER_BYTES = 400000;
// The records that hold the file name and an option argument, NUL included.
inline constexpr size_t ARGUMENT_RECORD_BYTES = 128;
// The lowest header divisor played. The speaker's clock runs at divisor / 2
// timer counts, and a tick handler's port accesses take about 5.4 clocks on
// the speaker and 7.2 on the card; at 16 a tick of 8 (speaker) or 16 (card)
// clocks still leaves the handler room, below it the clock outruns it.
inline constexpr uint16_t MIN_DIVISOR = 16;
// The longest file whose length the player's 32-bit arithmetic holds.
inline constexpr int64_t MAX_FILE_BYTES = 2147483646;

struct FrontEndState {
  char file_name[ARGUMENT_RECORD_BYTES] = {};
  char option_text[ARGUMENT_RECORD_BYTES] = {};
  int16_t option_index = 0;
  FileHandle soundfile_handle = NO_FILE;
  int32_t buffer_size = 0;
  uint8_t* sample_buffer = nullptr;
  int16_t volume_copy = 9;
  int32_t samples_per_byte = 0;
  int32_t total_seconds = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int64_t file_length = 0;  // the open soundfile's length, for the report
};

// What the host does at two moments of a run. Each default does nothing.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The engine runs and the file is accepted, before the tick handler is
  // installed. False ends the run with status 1 after stopping the engine;
  // the observer has said why.
  virtual bool engine_started(const FrontEndState&) { return true; }
  // The gate is about to open: playback starts.
  virtual void playback_starting(const FrontEndState&) {}
  // Each turn of the play loop, before the stream's pump. All that the
  // loop holds then is in the system and the platform below it, so a host
  // may keep a copy of them and put it back at a later turn.
  virtual void play_loop_turn() {}
  // The run ends with status 1 for `reason` (a short sentence without a
  // final stop, for the host's error stream), after the player's own text.
  // Not called when the soundfile could not be opened (the runtime says
  // why) or when engine_started() refused (the observer has said why).
  virtual void run_failed(const std::string& /*reason*/) {}
};

// The name the player opens for its first argument: the argument with the
// default extension ".kvs" when the whole argument holds no '.'.
std::string player_file_name(std::string_view argument);

// Runs the player on the command line's arguments (the program name left
// out) and returns the exit status.
int run_player(System& system, Runtime& runtime, std::span<const std::string> arguments,
               RunObserver& observer);

// Formatted console output ("%s", "%d", "%u" and the like).
void print_formatted(Runtime& runtime, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace korvus
