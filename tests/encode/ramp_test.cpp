// Starts and ends without pops, measured on korvus's own render: the
// loudest millisecond in the first and last 0.3 s stays below the level of
// the program between them, for every type on the speaker at every odd
// volume and on the card. The speaker's delta types at volumes 7 and 9
// reach its resting level and step there one level at a time; the card
// rests at 80h, beside its delta type's top level; elsewhere the file
// starts on the level of silence, or ramps only over small steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "encode/recording.h"
#include "encode_scratch.h"

namespace korvus::testing {
namespace {

constexpr double EDGE_SECONDS = 0.3;
constexpr double WINDOW_SECONDS = 0.001;

struct Edges {
  double program_rms = 0;  // between the edges
  double loudest_start = 0;
  double loudest_end = 0;
};

Edges edges_of(const std::vector<float>& sound, double rate_hz) {
  const auto edge = static_cast<size_t>(EDGE_SECONDS * rate_hz);
  const auto window = static_cast<size_t>(WINDOW_SECONDS * rate_hz);
  Edges edges;
  if (sound.size() < 2 * edge + window) return edges;
  double energy = 0;
  for (size_t n = edge; n < sound.size() - edge; ++n) energy += double(sound[n]) * sound[n];
  edges.program_rms = std::sqrt(energy / double(sound.size() - 2 * edge));
  auto loudest = [&](size_t first, size_t end) {
    double most = 0;
    for (size_t start = first; start + window <= end; ++start) {
      double sum = 0;
      for (size_t n = start; n < start + window; ++n) sum += double(sound[n]) * sound[n];
      most = std::max(most, std::sqrt(sum / double(window)));
    }
    return most;
  };
  edges.loudest_start = loudest(0, edge);
  edges.loudest_end = loudest(sound.size() - edge, sound.size());
  return edges;
}

double decibels(double rms) { return 20 * std::log10(std::max(rms, 1e-12)); }

struct Case {
  std::string recording;
  std::string encode_options;
  std::string play_option;
};

class Ramps : public EncodeScratch, public ::testing::WithParamInterface<Case> {};

TEST_P(Ramps, LoudestMillisecondAtEitherEndIsBelowTheProgramsLevel) {
  const Case& c = GetParam();
  ASSERT_EQ(encode(c.encode_options + " '" + c.recording + "' out.kvs"), 0) << read_text("err.txt");
  ASSERT_EQ(play("--quiet --output=out.wav out.kvs " + c.play_option), 0) << read_text("err.txt");
  const encode::ReadRecording render = encode::read_recording(path("out.wav").string());
  ASSERT_EQ(render.error, "");
  const Edges edges = edges_of(render.recording.mono, render.recording.rate_hz);
  ASSERT_GT(edges.program_rms, 0.0);
  EXPECT_LT(edges.loudest_start, edges.program_rms)
      << decibels(edges.loudest_start) << " against " << decibels(edges.program_rms) << " dBFS";
  EXPECT_LT(edges.loudest_end, edges.program_rms)
      << decibels(edges.loudest_end) << " against " << decibels(edges.program_rms) << " dBFS";
}

const std::string SPEECH = "/usr/share/sounds/alsa/Front_Center.wav";
const std::string RINGTONE = "/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga";

// Speech, every type (3 decodes as 2) on every device; at volume 1 the delta
// types play silent (below).
std::vector<Case> every_type_and_device() {
  std::vector<Case> cases;
  for (const int type : {0, 1, 2}) {
    const std::string chosen = "--type=" + std::to_string(type);
    for (const int volume : {1, 3, 5, 7, 9}) {
      if (type == 2 && volume == 1) continue;
      const std::string v = std::to_string(volume);
      cases.push_back({SPEECH, chosen + " --volume=" + v, "V" + v});
    }
    cases.push_back({SPEECH, chosen + " --device=sb", "S"});
  }
  return cases;
}

// "speech_type_0_volume_9_V9": the case's options in letters, digits and underscores.
std::string name_of(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  std::string name =
      (c.recording == SPEECH ? "speech " : "ringtone ") + c.encode_options + " " + c.play_option;
  std::string out;
  for (const char ch : name) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      out += ch;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryType, Ramps, ::testing::ValuesIn(every_type_and_device()), name_of);

INSTANTIATE_TEST_SUITE_P(
    Ringtone, Ramps,
    ::testing::Values(Case{RINGTONE, "--volume=9", "V9"}, Case{RINGTONE, "--volume=7", "V7"},
                      Case{RINGTONE, "--volume=3", "V3"}, Case{RINGTONE, "--type=0", "V9"},
                      Case{RINGTONE, "--device=sb", "S"},
                      // Made for volume 9, played at 7: the ramps stay below both ceilings.
                      Case{RINGTONE, "--volume=9", "V7"}),
    name_of);

// At volume 1 the delta types have a single level: the file plays silent,
// and stays at the resting level instead of stepping to that level and back.
TEST_F(EncodeScratch, ADeltaFileWithASingleLevelStaysAtRest) {
  ASSERT_EQ(encode("--volume=1 '" + SPEECH + "' out.kvs"), 0) << read_text("err.txt");
  ASSERT_EQ(play("--quiet --output=out.wav out.kvs V1"), 0) << read_text("err.txt");
  const encode::ReadRecording render = encode::read_recording(path("out.wav").string());
  ASSERT_EQ(render.error, "");
  const std::vector<float>& sound = render.recording.mono;
  // Up to the end of playback, where the player turns the speaker off.
  const size_t before_end = sound.size() - static_cast<size_t>(0.01 * render.recording.rate_hz);
  const float loudest =
      *std::max_element(sound.begin(), sound.begin() + ptrdiff_t(before_end),
                        [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_LT(std::fabs(loudest), 1e-3);
}

}  // namespace
}  // namespace korvus::testing
