// The playback report: play time, format and sampling frequency, printed
// between the prefill and the first sound. It also sets the delta decoder's
// peak level, the one engine setting that depends on device and volume.
#pragma once

#include <array>
#include <cstdint>

namespace korvus {

struct EngineState;
struct FrontEndState;
class Runtime;

inline constexpr uint8_t BLASTER_PEAK_LEVEL = 31;
// The delta ceiling on the speaker for volumes 1 to 9 (index 0 unused).
inline constexpr std::array<uint8_t, 10> PEAK_LEVEL_BY_VOLUME = {0, 1, 2, 4, 6, 8, 12, 16, 20, 24};

// The play time as the report works it out, from the file's length (header
// included), the header's divisor (1 or more) and its type.
struct ReportedPlayTime {
  int32_t samples_per_byte = 0;
  int32_t total_seconds = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;  // 1 where the count gives 0
};
ReportedPlayTime reported_play_time(int64_t file_length, uint16_t divisor, uint16_t file_type);

// The format's name as the report prints it, with its trailing space.
const char* format_name(uint16_t file_type, uint16_t output_device);

// The sampling frequency as the report prints it; needs a divisor of 1 or more.
unsigned sampling_frequency(uint16_t divisor, uint16_t file_type);

// Prints the report and sets samples_per_byte, the play time and peak_level.
// Needs a divisor of 1 or more.
void print_playback_report(FrontEndState& front_end, EngineState& engine, Runtime& runtime);

}  // namespace korvus
