// What korvus-encode writes is what korvus plays: the codes the encoder
// chose come back, tick for tick, from the player's own tick handlers and
// from a real run of korvus on the virtual PC.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "encode/device_model.h"
#include "encode/encoder.h"
#include "encode/recording.h"
#include "encode_scratch.h"
#include "format/soundfile.h"
#include "test_signal.h"

namespace korvus::encode {
namespace {

struct Case {
  uint8_t file_type;
  Playback playback;
};

std::string name_of(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return "type" + std::to_string(c.file_type) +
         (c.playback.target == Target::speaker ? "_speaker_v" + std::to_string(c.playback.volume)
                                               : std::string("_blaster")) +
         "_d" + std::to_string(c.playback.divisor);
}

const Case CASES[] = {
    {0, {Target::speaker, 9, 54}}, {1, {Target::speaker, 9, 54}}, {2, {Target::speaker, 9, 54}},
    {3, {Target::speaker, 9, 54}}, {0, {Target::speaker, 3, 81}}, {2, {Target::speaker, 5, 81}},
    {0, {Target::blaster, 9, 54}}, {1, {Target::blaster, 9, 54}}, {2, {Target::blaster, 9, 54}},
    {3, {Target::blaster, 9, 90}},
};

EncodeSettings settings_for(const Case& c) {
  EncodeSettings settings;
  settings.file_type = c.file_type;
  settings.playback = c.playback;
  settings.scramble_start = builtin_scramble_start(c.file_type);
  return settings;
}

// The tick values that the encoder meant its codes to make, worked out from
// the codes with the format's own operations.
std::vector<int> intended_ticks(const std::vector<uint8_t>& codes, const EncodeSettings& settings) {
  const Playback& playback = settings.playback;
  const unsigned ticks = ticks_per_code(playback.target);
  std::vector<int> intended;
  uint8_t level = DELTA_START_LEVEL;
  for (const uint8_t code : codes) {
    for (unsigned tick = 0; tick < ticks; ++tick) {
      if (is_delta_type(settings.file_type)) {
        apply_delta(level, peak_level_for(playback), code);
        intended.push_back(delta_level_tick_value(level, playback));
      } else {
        intended.push_back(code_tick_value(settings.file_type, code, playback));
      }
    }
  }
  return intended;
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, TickHandlersPlayTheChosenCodes) {
  const EncodeSettings settings = settings_for(GetParam());
  const std::vector<float> signal = testing::test_signal(signal_rate_hz(settings), 0.3);
  const std::vector<uint8_t> codes = choose_codes(signal, settings);
  const std::vector<uint8_t> file = pack_soundfile(codes, settings);
  const std::vector<int> played =
      decode_file_ticks(file, settings.playback, settings.scramble_start);
  const std::vector<int> intended = intended_ticks(codes, settings);
  ASSERT_GE(played.size(), intended.size());
  // A last byte that the codes do not fill is completed with more.
  EXPECT_LT(played.size() - intended.size(), 4u * ticks_per_code(settings.playback.target));
  EXPECT_EQ(std::vector<int>(played.begin(), played.begin() + ptrdiff_t(intended.size())),
            intended);
  // The codes are not all alike: the signal reached the file (on the
  // speaker, rounded, type 1's test signal takes three of its four levels).
  EXPECT_GT(std::set<int>(intended.begin(), intended.end()).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndDevice, RoundTrip, ::testing::ValuesIn(CASES), name_of);

TEST(RoundTrip, AnotherScrambleStartDecodesOnlyWithThatStart) {
  EncodeSettings settings = settings_for({2, {Target::blaster, 9, 54}});
  settings.scramble_start = 0x31;
  const std::vector<float> signal = testing::test_signal(signal_rate_hz(settings), 0.1);
  const std::vector<uint8_t> codes = choose_codes(signal, settings);
  const std::vector<uint8_t> file = pack_soundfile(codes, settings);
  const std::vector<int> intended = intended_ticks(codes, settings);
  std::vector<int> played = decode_file_ticks(file, settings.playback, 0x31);
  played.resize(intended.size());
  EXPECT_EQ(played, intended);
  std::vector<int> wrong = decode_file_ticks(file, settings.playback, SCRAMBLE_START_DELTA);
  wrong.resize(intended.size());
  EXPECT_NE(wrong, intended);
}

// The values korvus sent to the device, from its port log: the speaker's
// pulse widths (42h, then 00h) while counter 2 is in the one-shot mode that
// playback sets (B0h), or the bytes that follow each direct DAC command 10h
// at 22Ch.
std::vector<int> values_in_port_log(const std::string& log, Target target) {
  std::istringstream lines(log);
  std::string clock, direction, port, value;
  std::vector<int> values;
  bool dac_command_seen = false;
  bool speaker_low_byte = true;
  bool counter_2_one_shot = false;
  while (lines >> clock >> direction >> port) {
    if (direction == "irq") continue;
    lines >> value;
    if (direction != "out") continue;
    const int byte = std::stoi(value, nullptr, 16);
    if (port == "0043" && (byte >> 6) == 2) counter_2_one_shot = byte == 0xB0;
    if (target == Target::speaker && port == "0042" && counter_2_one_shot) {
      if (speaker_low_byte) values.push_back(byte);
      speaker_low_byte = !speaker_low_byte;
    } else if (target == Target::blaster && port == "022C") {
      if (dac_command_seen) values.push_back(byte);
      dac_command_seen = !dac_command_seen && byte == 0x10;
    }
  }
  return values;
}

class RealRun : public testing::EncodeScratch, public ::testing::WithParamInterface<Case> {};

TEST_P(RealRun, KorvusSendsTheEncodersValues) {
  const Case& c = GetParam();
  write_wav("in.wav", testing::test_signal(44100, 0.4), 44100);
  const std::string target = c.playback.target == Target::blaster ? "blaster" : "speaker";
  ASSERT_EQ(encode("--type=" + std::to_string(c.file_type) + " --target=" + target +
                   " --volume=" + std::to_string(c.playback.volume) +
                   " --divisor=" + std::to_string(c.playback.divisor) + " in.wav out.kvs"),
            0)
      << read_text("err.txt");
  const std::string player_option =
      c.playback.target == Target::blaster ? "S" : "V" + std::to_string(c.playback.volume);
  ASSERT_EQ(play("--output=out.wav --port-log=ports.txt out.kvs " + player_option), 0)
      << read_text("err.txt");
  const std::vector<uint8_t> file = read_bytes("out.kvs");
  std::vector<int> expected =
      decode_file_ticks(file, c.playback, builtin_scramble_start(c.file_type));
  std::erase(expected, NO_OUTPUT);  // a tick without output writes no port
  EXPECT_EQ(values_in_port_log(read_text("ports.txt"), c.playback.target), expected);
  EXPECT_GT(read_bytes("out.wav").size(), 44u);
}

const Case REAL_RUN_CASES[] = {
    {0, {Target::speaker, 9, 54}}, {1, {Target::speaker, 4, 54}}, {2, {Target::speaker, 9, 54}},
    {3, {Target::speaker, 7, 81}}, {0, {Target::blaster, 9, 54}}, {1, {Target::blaster, 9, 54}},
    {2, {Target::blaster, 9, 54}}, {3, {Target::blaster, 9, 90}},
};

INSTANTIATE_TEST_SUITE_P(EveryTypeAndDevice, RealRun, ::testing::ValuesIn(REAL_RUN_CASES), name_of);

// The height of a square wave of `period` samples (a fraction too) in
// sound: the mean of the middle of one half less that of the other, over
// the middle of the sound, at the phase where that is largest.
double square_height(const std::vector<float>& sound, double period) {
  constexpr size_t BINS = 100;
  std::array<double, BINS> sum{};
  std::array<double, BINS> count{};
  for (size_t n = sound.size() / 5; n < sound.size() * 4 / 5; ++n) {
    const auto bin = static_cast<size_t>(std::fmod(double(n), period) / period * BINS);
    sum[bin % BINS] += sound[n];
    ++count[bin % BINS];
  }
  double height = 0;
  for (size_t phase = 0; phase < BINS; ++phase) {
    double difference = 0;
    for (size_t bin = BINS / 10; bin < BINS * 4 / 10; ++bin) {
      const size_t first = (phase + bin) % BINS, second = (phase + bin + BINS / 2) % BINS;
      difference += sum[first] / count[first] - sum[second] / count[second];
    }
    height = std::max(height, std::fabs(difference) / double(BINS * 3 / 10));
  }
  return height;
}

class SpeakerRender : public testing::EncodeScratch {
 protected:
  // The height of korvus's render of a 100 Hz square wave between code 0
  // and `code`, for type 0 on the speaker at volume 9.
  double height_against_code_0(uint8_t code, uint8_t divisor) {
    EncodeSettings settings = settings_for({0, {Target::speaker, 9, divisor}});
    const double code_rate = code_rate_hz(settings.playback);
    const auto half = static_cast<size_t>(code_rate / 200);
    std::vector<uint8_t> codes;
    while (codes.size() < code_rate) {
      codes.insert(codes.end(), half, code);
      codes.insert(codes.end(), half, 0);
    }
    write_bytes("square.kvs", pack_soundfile(codes, settings));
    EXPECT_EQ(play("--rate=48000 --output=square.wav square.kvs V9"), 0) << read_text("err.txt");
    const ReadRecording render = read_recording(path("square.wav").string());
    EXPECT_TRUE(render.error.empty()) << render.error;
    return square_height(render.recording.mono, 2.0 * double(half) / code_rate * 48000);
  }
};

// What the model says a code's pulse sounds like is what korvus plays: the
// step from code 0 to each code, against the step to code 15, is as the
// modelled levels have it, at a divisor whose ticks hold every pulse and at
// one where the longer pulses fill the tick.
TEST_F(SpeakerRender, EachCodeSoundsAtItsModelledLevel) {
  constexpr double TOLERANCE = 0.003;  // of the step to code 15
  struct Step {
    uint8_t divisor;
    uint8_t code;
  };
  const Step steps[] = {{200, 1}, {200, 2}, {200, 9}, {54, 1}, {54, 4}, {54, 6}};
  for (const uint8_t divisor : {200, 54}) {
    const Playback playback{Target::speaker, 9, divisor};
    auto level = [&](uint8_t code) {
      return sound_level(code_tick_value(0, code, playback), playback);
    };
    const double full = height_against_code_0(15, divisor);
    ASSERT_GT(full, 0);
    for (const Step& step : steps) {
      if (step.divisor != divisor) continue;
      const double modelled = (level(0) - level(step.code)) / (level(0) - level(15));
      EXPECT_NEAR(height_against_code_0(step.code, divisor) / full, modelled, TOLERANCE)
          << "divisor " << int(divisor) << ", code " << int(step.code);
    }
  }
}

}  // namespace
}  // namespace korvus::encode
