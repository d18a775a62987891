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

// Prints the report and sets samples_per_byte, the play time and peak_level.
// Needs a divisor of 1 or more.
void print_playback_report(FrontEndState& front_end, EngineState& engine, Runtime& runtime);

}  // namespace korvus
