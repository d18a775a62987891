// What a render gives other programs: clean ends, the loudness asked for
// (measured here with libebur128 on the rendered file), tags, a stream on
// standard output, and a reason on stderr for every failure.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "format/soundfile.h"
#include "tests/host/scratch_run.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string DEMO = std::string(KORVUS_SOURCE_DIR) + "/examples/demo.kvs";

struct Sound {
  std::vector<int16_t> samples;
  uint32_t rate_hz = 0;
  std::string title, software, comment;
};

Sound read_sound(const fs::path& path) {
  Sound sound;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return sound;
  sound.rate_hz = uint32_t(info.samplerate);
  // A FLAC stream from a pipe does not know its length: read to its end.
  std::vector<int16_t> block(4096);
  for (sf_count_t got; (got = sf_read_short(file, block.data(), sf_count_t(block.size()))) > 0;) {
    sound.samples.insert(sound.samples.end(), block.begin(), block.begin() + got);
  }
  const auto tag = [file](int which) {
    const char* text = sf_get_string(file, which);
    return std::string(text == nullptr ? "" : text);
  };
  sound.title = tag(SF_STR_TITLE);
  sound.software = tag(SF_STR_SOFTWARE);
  sound.comment = tag(SF_STR_COMMENT);
  sf_close(file);
  return sound;
}

struct Measured {
  double integrated_lufs = 0.0;
  double true_peak_dbtp = 0.0;
};

// libebur128's own figures for the samples.
Measured ebur128_of(const Sound& sound) {
  ebur128_state* state = ebur128_init(1, sound.rate_hz, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_short(state, sound.samples.data(), sound.samples.size());
  Measured measured;
  double peak = 0.0;
  ebur128_loudness_global(state, &measured.integrated_lufs);
  ebur128_true_peak(state, 0, &peak);
  measured.true_peak_dbtp = 20.0 * std::log10(peak);
  ebur128_destroy(&state);
  return measured;
}

double rms(const int16_t* samples, size_t count) {
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(count));
}

// The loudest RMS of 1 ms, in steps of a quarter of it, among `count` samples.
double loudest_millisecond(const int16_t* samples, size_t count, uint32_t rate_hz) {
  const size_t window = rate_hz / 1000;
  double loudest = 0.0;
  for (size_t at = 0; at + window <= count; at += window / 4) {
    loudest = std::max(loudest, rms(samples + at, window));
  }
  return loudest;
}

class RenderOutput : public korvus::testing::ScratchRun {
 protected:
  // Runs a command line in the scratch folder through bash; its status.
  int shell(const std::string& line) {
    const std::string command = "cd '" + scratch_.string() + "' && bash -c '" + line + "'";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
};

// Neither end clicks: the loudest millisecond of the first and of the last
// 20 ms stays below the program's RMS, and the last sample is within
// -60 dBFS of silence, on both devices at three volumes.
TEST_F(RenderOutput, TheDemoStartsAndEndsWithoutAClick) {
  for (const std::string device : {"", "S"}) {
    for (const std::string volume : {"V3", "V5", "V9"}) {
      const std::string arguments = volume + device;
      SCOPED_TRACE(arguments);
      ASSERT_EQ(run("--output=out.wav '" + DEMO + "' " + arguments), 0) << err();
      const Sound sound = read_sound(scratch_ / "out.wav");
      const std::vector<int16_t>& samples = sound.samples;
      const size_t edge = sound.rate_hz / 50;
      ASSERT_GT(samples.size(), 10 * edge);
      const double program = rms(samples.data(), samples.size());
      EXPECT_LT(loudest_millisecond(samples.data(), edge, sound.rate_hz), program);
      EXPECT_LT(loudest_millisecond(samples.data() + samples.size() - edge, edge, sound.rate_hz),
                program);
      const double silence = 32768.0 * std::pow(10.0, -60.0 / 20.0);
      EXPECT_LE(std::abs(samples.front()), silence);
      EXPECT_LE(std::abs(samples.back()), silence);
    }
  }
}

// --normalize brings a render to its target, or as near as the true-peak
// ceiling lets it; --gain moves it by exactly that; korvus-info --loudness
// tells the plain render's figures.
TEST_F(RenderOutput, LoudnessIsWhatWasAskedFor) {
  for (const std::string device : {"", "S"}) {
    SCOPED_TRACE(device);
    ASSERT_EQ(run("--output=plain.wav '" + DEMO + "' " + device), 0) << err();
    const Measured plain = ebur128_of(read_sound(scratch_ / "plain.wav"));
    for (const double target : {-18.0, -23.0}) {
      const std::string option =
          target == -18.0 ? "--normalize" : "--normalize=" + std::to_string(int(target));
      ASSERT_EQ(run("--output=loud.flac " + option + " '" + DEMO + "' " + device), 0) << err();
      const Measured loud = ebur128_of(read_sound(scratch_ / "loud.flac"));
      EXPECT_LE(loud.true_peak_dbtp, -1.0) << option;
      // At the target, or held below it by the ceiling.
      if (std::abs(loud.integrated_lufs - target) > 0.2) {
        EXPECT_LT(loud.integrated_lufs, target) << option;
        EXPECT_GT(loud.true_peak_dbtp, -1.3) << option;
      }
    }
    ASSERT_EQ(run("--output=quiet.wav --gain=-6 '" + DEMO + "' " + device), 0) << err();
    const Measured quiet = ebur128_of(read_sound(scratch_ / "quiet.wav"));
    EXPECT_NEAR(quiet.integrated_lufs, plain.integrated_lufs - 6.0, 0.05);
    EXPECT_NEAR(quiet.true_peak_dbtp, plain.true_peak_dbtp - 6.0, 0.1);
  }
  // The speaker's render is loud enough to reach -18 LUFS.
  ASSERT_EQ(run("--output=speaker.wav --normalize '" + DEMO + "'"), 0);
  EXPECT_NEAR(ebur128_of(read_sound(scratch_ / "speaker.wav")).integrated_lufs, -18.0, 0.2);

  const std::string info = std::string(KORVUS_INFO_BINARY) + " --loudness '" + DEMO + "'";
  ASSERT_EQ(shell(info + " >info.txt"), 0);
  ASSERT_EQ(run("--output=speaker.wav '" + DEMO + "'"), 0);
  ASSERT_EQ(run("--output=card.wav '" + DEMO + "' S"), 0);
  const Measured speaker = ebur128_of(read_sound(scratch_ / "speaker.wav"));
  const Measured card = ebur128_of(read_sound(scratch_ / "card.wav"));
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "Loudness, speaker: %.1f LUFS, true peak %.1f dBTP\n"
                "Loudness, card   : %.1f LUFS, true peak %.1f dBTP\n",
                speaker.integrated_lufs, speaker.true_peak_dbtp, card.integrated_lufs,
                card.true_peak_dbtp);
  EXPECT_NE(read_text("info.txt").find(expected), std::string::npos) << read_text("info.txt");
}

// WAV, FLAC and AIFF renders name their soundfile, korvus and how they
// were made.
TEST_F(RenderOutput, RendersCarryTheirTags) {
  fs::copy_file(DEMO, scratch_ / "Song.kvs");
  for (const std::string name : {"a.wav", "a.flac", "a.aiff"}) {
    ASSERT_EQ(run("--output=" + name + " --rate=44100 --gain=-3 Song V4S"), 0) << err();
    const Sound sound = read_sound(scratch_ / name);
    EXPECT_EQ(sound.title, "Song.kvs") << name;
    EXPECT_EQ(sound.software.rfind("korvus ", 0), 0u) << name << ": " << sound.software;
    EXPECT_EQ(sound.comment,
              "device Sound Blaster, volume 4, 44100 Hz, mask counter start 167, gain -3.0 dB")
        << name;
  }
  ASSERT_EQ(run("--output=b.wav --scramble-start=builtin Song"), 0) << err();
  EXPECT_EQ(read_sound(scratch_ / "b.wav").comment,
            "device PC speaker, volume 9, 48000 Hz, mask counter start 167, gain +0.0 dB");
}

// --output=- streams the same samples through a pipe, with a header that
// gives their number; the console text goes to stderr; a pipe closed early
// ends korvus by SIGPIPE.
TEST_F(RenderOutput, StandardOutputStreamsTheRender) {
  const std::string korvus = std::string("\"") + KORVUS_BINARY + "\"";
  ASSERT_EQ(run("--output=file.wav '" + DEMO + "'"), 0);
  const std::string console = out();
  const Sound file = read_sound(scratch_ / "file.wav");
  ASSERT_EQ(shell(korvus + " --output=- \"" + DEMO + "\" 2>err.txt | cat >piped.wav"), 0);
  EXPECT_EQ(read_text("err.txt"), console);
  const Sound piped = read_sound(scratch_ / "piped.wav");
  EXPECT_EQ(piped.samples, file.samples);
  EXPECT_EQ(piped.title, "demo.kvs");
  ASSERT_EQ(shell(korvus + " --output=- --format=flac \"" + DEMO + "\" 2>/dev/null | cat >p.flac"),
            0);
  EXPECT_EQ(read_sound(scratch_ / "p.flac").samples, file.samples);
  ASSERT_EQ(shell(korvus + " --output=- \"" + DEMO +
                  "\" 2>/dev/null | head -c 1000 >/dev/null; echo ${PIPESTATUS[0]} >status.txt"),
            0);
  EXPECT_EQ(read_text("status.txt"), std::to_string(128 + SIGPIPE) + "\n");
}

// Every run that ends with status 1 says why in one line on stderr, and the
// player's text stays as it was.
TEST_F(RenderOutput, EveryFailureGivesItsReasonOnStderr) {
  write_file("SHORT.KVS", std::vector<uint8_t>(20, 0));
  write_file("EMPTY.KVS", {});
  write_file("FAST.KVS", korvus::testing::soundfile(8, korvus::SF_NATIVE_2BIT,
                                                    std::vector<uint8_t>(100, 0x1B)));
  struct Case {
    std::string arguments;
    std::string console;  // a line of the player's own text
    std::string reason;
  };
  const Case cases[] = {
      {"", "", "no soundfile named"},
      {"A B C D", "", "too many arguments: a soundfile and up to two options"},
      {"SHORT.KVS", "too short to hold any sound", "the soundfile is too short to play"},
      {"EMPTY.KVS", "The file is empty", "the soundfile is empty: there is nothing to play"},
      {"FAST.KVS", "divisor is 8, too small", "sample clock divisor is 8, too small to play"},
      {"--card=none SHORT.KVS S", "*** SoundBlaster card not found! ***",
       "no Sound Blaster answered at port 220h"},
      {"NOSUCH", "Error opening file!", "cannot open 'NOSUCH.kvs'"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments);
    EXPECT_EQ(run("--output=x.wav " + test.arguments), 1);
    EXPECT_NE(out().find(test.console), std::string::npos) << out();
    const std::string errors = err();
    EXPECT_EQ(errors.rfind("korvus: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(test.reason), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
}

}  // namespace
