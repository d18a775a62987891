// The one run through its host interface: every audio target gives the same
// sound and the same text, and the host takes part through its events.
#include "playback/playback.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "format/soundfile.h"
#include "tests/support/test_files.h"
#include "tests/support/test_scratch.h"

namespace korvus::playback {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t RATE_HZ = 22050;

// Each test gets a scratch directory of its own holding only music.kvs, so files written by one
// test cannot be mistaken for another's.
class PlaybackRun : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = korvus::testing::scratch_for_current_test("korvus-playback");
    // A fatal failure in SetUp keeps the test body from running, so nothing is written through an
    // empty path.
    ASSERT_TRUE(scratch_.ok()) << "cannot make a scratch directory";
    dir_ = scratch_.path();
    // About 1.5 s of play, masked: the run finds its mask start.
    const std::vector<uint8_t> bytes =
        testing::soundfile(80, SF_CONVERTED_SB, testing::varied_payload(11000));
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before a run opens it.
    std::ofstream(dir_ / "music.kvs", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  struct Ran {
    RunResult result;
    std::string text;
  };
  // One run on music.kvs with these option arguments.
  Ran run(RunSettings settings, PlaybackHost host, const std::vector<std::string>& options) {
    // Replaces whatever arguments the caller had set: the soundfile comes first and the options
    // follow it.
    settings.player_arguments = {(dir_ / "music.kvs").string()};
    settings.player_arguments.insert(settings.player_arguments.end(), options.begin(),
                                     options.end());
    char* text = nullptr;
    size_t size = 0;
    // The text and its size are valid only once the stream is flushed or closed, so they are read
    // after the fclose below. The buffer is then the caller's to free.
    std::FILE* console = open_memstream(&text, &size);
    host.console = console;
    Ran ran{.result = run_playback(settings, host), .text = ""};
    std::fclose(console);
    ran.text.assign(text, size);
    std::free(text);
    return ran;
  }
  // Returns an empty vector when the file cannot be opened, which a comparison with rendered
  // blocks then shows. The buffer holds one value per frame, which fits the single channel that
  // these files have.
  static std::vector<int16_t> samples_of(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames));
    sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return samples;
  }

  // Removed with the fixture, also after a failed test.
  korvus::testing::ScratchDir scratch_;
  fs::path dir_;
};

// The program's own block target, a file and no sound: one sound, one text.
TEST_F(PlaybackRun, EveryTargetGivesTheSameSoundAndText) {
  for (const char* option : {"V7", "S"}) {
    RunSettings to_file;
    to_file.audio =
        FileTarget{.path = (dir_ / "out.wav").string(), .rate_hz = RATE_HZ, .threads = 1};
    // The file run comes first because its samples and text are the reference for the other two.
    const Ran file_run = run(to_file, {}, {option});
    ASSERT_EQ(file_run.result.status, 0) << option;

    std::vector<int16_t> blocks;
    uint64_t rendered_calls = 0;
    RunSettings to_blocks;
    // The take callback returns true to go on. The rendered callback gets the running total, and
    // the check inside it shows that a block has been taken before it is counted as rendered.
    to_blocks.audio = BlockTarget{.rate_hz = RATE_HZ,
                                  .take =
                                      [&blocks](std::span<const int16_t> samples) {
                                        blocks.insert(blocks.end(), samples.begin(), samples.end());
                                        return true;
                                      },
                                  .rendered =
                                      [&](uint64_t samples) {
                                        ++rendered_calls;
                                        EXPECT_EQ(samples, blocks.size());
                                      }};
    const Ran block_run = run(to_blocks, {}, {option});
    EXPECT_EQ(block_run.result.status, 0);
    EXPECT_EQ(block_run.result.samples_written, blocks.size());
    EXPECT_GT(rendered_calls, 0u);
    EXPECT_EQ(blocks, samples_of(dir_ / "out.wav")) << option;
    EXPECT_EQ(block_run.text, file_run.text);

    // Settings without an audio target play without sound. The player still runs to its end and
    // prints the same text, but no samples are counted.
    const Ran silent_run = run({}, {}, {option});
    EXPECT_EQ(silent_run.result.status, 0);
    EXPECT_EQ(silent_run.result.samples_written, 0u);
    EXPECT_EQ(silent_run.text, file_run.text);
  }
}

// Normalised, a file and the program's blocks get the same samples, both
// measured whole; a bounded first pass measures that much and no more.
TEST_F(PlaybackRun, NormalisingMeasuresFirstAndGivesEveryTargetTheSameSamples) {
  RunSettings settings;
  settings.level.normalize_lufs = -18.0;
  // Needed for measure_sound, which is called directly here; the fixture's run fills in the
  // arguments by itself.
  settings.player_arguments = {(dir_ / "music.kvs").string()};
  const std::optional<MeasuredSound> whole = measure_sound(settings, RATE_HZ, std::nullopt);
  ASSERT_TRUE(whole);
  const std::optional<MeasuredSound> part = measure_sound(settings, RATE_HZ, RATE_HZ / 2);
  ASSERT_TRUE(part);
  // A bound of half a second at 22050 Hz stops the measurement at exactly 11025 samples, although
  // more sound follows.
  EXPECT_EQ(part->samples, uint64_t{RATE_HZ / 2});
  EXPECT_GT(whole->samples, uint64_t{RATE_HZ});

  RunSettings to_file = settings;
  to_file.audio = FileTarget{.path = (dir_ / "loud.wav").string(), .rate_hz = RATE_HZ};
  ASSERT_EQ(run(to_file, {}, {}).result.status, 0);
  std::vector<int16_t> blocks;
  RunSettings to_blocks = settings;
  to_blocks.audio = BlockTarget{.rate_hz = RATE_HZ, .take = [&blocks](std::span<const int16_t> b) {
                                  blocks.insert(blocks.end(), b.begin(), b.end());
                                  return true;
                                }};
  ASSERT_EQ(run(to_blocks, {}, {}).result.status, 0);
  EXPECT_EQ(blocks, samples_of(dir_ / "loud.wav"));
  // The measuring pass and the output pass must cover the same stretch of sound, or the gain would
  // belong to a different one.
  EXPECT_EQ(blocks.size(), whole->samples);

  // The gain lifts the plain render by normalizing_gain_db.
  RunSettings plain = settings;
  // Clears the normalising target, so this run gives the unscaled samples to compare with.
  plain.level = {};
  plain.audio = FileTarget{.path = (dir_ / "plain.wav").string(), .rate_hz = RATE_HZ};
  ASSERT_EQ(run(plain, {}, {}).result.status, 0);
  const std::vector<int16_t> quiet = samples_of(dir_ / "plain.wav");
  ASSERT_EQ(quiet.size(), blocks.size());
  const double gain = std::pow(10.0, normalizing_gain_db(*whole, -18.0) / 20.0);
  size_t loudest = 0;
  // The loudest sample is compared because rounding matters least there.
  for (size_t i = 0; i < quiet.size(); ++i) {
    if (std::abs(quiet[i]) > std::abs(quiet[loudest])) loudest = i;
  }
  // The plain sample was rounded before the gain multiplies it, so its error grows with the gain;
  // the extra 1.0 covers the rounding of the normalised sample.
  EXPECT_NEAR(blocks[loudest], quiet[loudest] * gain, std::abs(gain) + 1.0);
}

TEST(Level, TheGainMeetsTheTargetOrTheCeilingWhicheverComesFirst) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Case {
    MeasuredSound measured;
    double target_lufs;
    double gain_db;
  };
  // From -30 to -18 takes 12 dB, and a peak of -20 allows it. A peak of -10 would end at +2, so
  // the gain stops at 8.95, where the peak reaches -1.05. Lowering from -10 to -18 meets no
  // ceiling. Without a finite loudness the gain is 0, even when the peak alone would leave room.
  const Case cases[] = {
      {{.integrated_lufs = -30.0, .true_peak_dbtp = -20.0}, -18.0, 12.0},
      {{.integrated_lufs = -30.0, .true_peak_dbtp = -10.0}, -18.0, 8.95},
      {{.integrated_lufs = -10.0, .true_peak_dbtp = -0.5}, -18.0, -8.0},
      {{.integrated_lufs = -INF, .true_peak_dbtp = -INF}, -18.0, 0.0},
      {{.integrated_lufs = -INF, .true_peak_dbtp = -40.0}, -18.0, 0.0},
  };
  for (const Case& test : cases) {
    EXPECT_NEAR(normalizing_gain_db(test.measured, test.target_lufs), test.gain_db, 1e-9)
        << test.measured.integrated_lufs << " " << test.measured.true_peak_dbtp;
  }
}

// A host takes part between batches: here it stops the run with ESC after
// half a second, as a person would.
class EscAfterHalfASecond final : public PlaybackEvents {
 public:
  // Until this call start_seconds stays 0, and between_batches takes that as a sign to press
  // nothing yet.
  void playback_starting(Playback&, uint32_t total_seconds_in, double start_seconds_in) override {
    total_seconds = total_seconds_in;
    start_seconds = start_seconds_in;
  }
  void between_batches(Playback& run) override {
    ++batches;
    const timeline::VirtualTime at = run.now();
    // Virtual time may stand still between two calls but must not run backwards.
    EXPECT_GE(at, last);
    last = at;
    if (!pressed && start_seconds > 0 &&
        at >= static_cast<timeline::VirtualTime>((start_seconds + 0.5) *
                                                 double(timeline::UNITS_PER_SECOND))) {
      // The pressed flag lets this happen once only, at the first batch boundary at least half a
      // second after the start of play.
      run.press_key(pc::KEY_ESC);
      pressed = true;
      pressed_at = at;
    }
  }

  uint32_t total_seconds = 0;
  double start_seconds = 0;
  int batches = 0;
  bool pressed = false;
  timeline::VirtualTime last = 0;
  timeline::VirtualTime pressed_at = 0;
};

TEST_F(PlaybackRun, EventsComeAndAKeyPressedThereStopsThePlayer) {
  EscAfterHalfASecond events;
  RunSettings settings;
  uint64_t taken = 0;
  settings.audio = BlockTarget{.rate_hz = RATE_HZ, .take = [&taken](std::span<const int16_t> s) {
                                 taken += s.size();
                                 return true;
                               }};
  const Ran ran = run(settings, {.events = &events}, {});
  EXPECT_EQ(ran.result.status, 0);
  // The total is given in whole seconds, so about 1.5 seconds of play show as 1.
  EXPECT_EQ(events.total_seconds, 1u);
  EXPECT_GT(events.start_seconds, 0.0);
  EXPECT_GT(events.batches, 10);
  ASSERT_TRUE(events.pressed);
  // The sound ends soon after the key, long before the file's end.
  const double played = double(taken) / RATE_HZ;
  // The sample count includes the sound before the start of play, so start_seconds belongs in both
  // bounds. The key comes at 0.5 seconds after it, and the bounds of 0.4 and 0.7 leave room for
  // the batch length and for the player to finish.
  EXPECT_LT(played, events.start_seconds + 0.7);
  EXPECT_GT(played, events.start_seconds + 0.4);
}

// Without keys of its own, a host's stop request stops a render, and the
// file is not kept.
TEST_F(PlaybackRun, AStopRequestWithoutKeysStopsARenderAndKeepsNoFile) {
  RunSettings settings;
  settings.audio = FileTarget{.path = (dir_ / "out.wav").string(), .rate_hz = RATE_HZ};
  int polls = 0;
  // The first five polls let the run go on, so the stop comes when the render is already under
  // way.
  const Ran ran = run(settings, {.stop_requested = [&polls] { return ++polls > 5; }}, {});
  EXPECT_TRUE(ran.result.stopped);
  EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
  // Only music.kvs may be left, which also rules out a partial file under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A block target that stops taking samples fails the run as a full disk
// would, with the reason reported.
TEST_F(PlaybackRun, ATargetThatTakesNoMoreFailsTheRun) {
  RunSettings settings;
  settings.audio =
      BlockTarget{.rate_hz = RATE_HZ, .take = [](std::span<const int16_t>) { return false; }};
  std::string error;
  const Ran ran =
      run(settings, {.report_error = [&error](const std::string& e) { error = e; }}, {});
  // Unlike a stop by key, which ends with status 0, refused samples count as a failure.
  EXPECT_EQ(ran.result.status, 1);
  EXPECT_EQ(error, "the rendered samples were not taken");
}

}  // namespace
}  // namespace korvus::playback
