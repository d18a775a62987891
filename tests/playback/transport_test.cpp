// The live features through the playback's host interface, on blocks of
// samples: a seek either way (and a seek back put back from a checkpoint of
// the run) gives, from its target on, the very samples of a run that was
// never interrupted; a pause stops the virtual PC and
// changes no sample; the gain changes what is heard and never the render;
// a port log refuses pause and seek.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "format/soundfile.h"
#include "playback/playback.h"
#include "tests/support/test_files.h"

namespace korvus::playback {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t RATE_HZ = 22050;

// Does `act` once, at the first batch at or after `at_seconds` of play.
class ActAt final : public PlaybackEvents {
 public:
  ActAt(double at_seconds, std::function<void(Playback&)> act)
      : at_seconds_(at_seconds), act_(std::move(act)) {}
  void playback_starting(Playback&, uint32_t, double start_seconds) override {
    start_seconds_ = start_seconds;
  }
  void between_batches(Playback& run) override {
    if (done_ || start_seconds_ == 0) return;
    const double now = double(run.now()) / double(timeline::UNITS_PER_SECOND);
    if (now < start_seconds_ + at_seconds_) return;
    done_ = true;
    taken_at_act = taken;
    act_(run);
  }
  double start_seconds() const { return start_seconds_; }

  size_t taken = 0;  // kept up to date by the test's target
  size_t taken_at_act = 0;

 private:
  double at_seconds_;
  std::function<void(Playback&)> act_;
  double start_seconds_ = 0;
  bool done_ = false;
};

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvus-transport-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // About 5 s of play.
    const std::vector<uint8_t> bytes =
        testing::soundfile(80, SF_NATIVE_2BIT, testing::varied_payload(19000, 29, 3));
    std::ofstream(dir_ / "music.kvs", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    console_ = std::fopen("/dev/null", "w");
  }
  void TearDown() override {
    std::fclose(console_);
    fs::remove_all(dir_);
  }

  struct Played {
    std::vector<int16_t> samples;
    RunResult result;
    std::string text;  // the console's
  };
  Played play(const std::vector<std::string>& options, ActAt* events = nullptr,
              std::optional<std::string> port_log = std::nullopt) {
    Played played;
    RunSettings settings;
    settings.player_arguments = {(dir_ / file_).string()};
    settings.player_arguments.insert(settings.player_arguments.end(), options.begin(),
                                     options.end());
    settings.port_log_path = std::move(port_log);
    settings.audio = BlockTarget{.rate_hz = RATE_HZ, .take = [&](std::span<const int16_t> s) {
                                   played.samples.insert(played.samples.end(), s.begin(), s.end());
                                   if (events != nullptr) events->taken = played.samples.size();
                                   return true;
                                 }};
    char* text = nullptr;
    size_t size = 0;
    std::FILE* console = open_memstream(&text, &size);
    played.result = run_playback(settings, {.console = console, .events = events});
    std::fclose(console);
    played.text.assign(text, size);
    std::free(text);
    return played;
  }
  // The output's samples start with the sound.
  static uint64_t sample_at(double seconds) { return uint64_t(std::llround(seconds * RATE_HZ)); }

  fs::path dir_;
  std::string file_ = "music.kvs";  // what play() plays
  std::FILE* console_ = nullptr;
};

TEST_F(Transport, AfterASeekEitherWayTheSamplesAreThoseOfAnUninterruptedRun) {
  const struct {
    const char* option;
    double at;
    double to;
  } cases[] = {
      {"V7", 1.0, 3.5},  // forward
      {"V7", 3.0, 0.5},  // back
      {"V7", 2.0, 0.0},  // back to the start
      {"S", 0.5, 2.25},  // the card, forward
      {"S", 3.5, 1.75},  // the card, back
  };
  for (const auto& c : cases) {
    const Played whole = play({c.option});
    ASSERT_EQ(whole.result.status, 0);
    ActAt seek(c.at, [&c](Playback& run) { run.seek_to(c.to); });
    const Played sought = play({c.option}, &seek);
    ASSERT_EQ(sought.result.status, 0);
    EXPECT_EQ(sought.result.end, RunEnd::played);
    // A seek back goes on from a checkpoint taken while playing, or plays
    // the file again with its console text held back.
    EXPECT_EQ(sought.text, whole.text);
    EXPECT_FALSE(whole.text.empty());
    const size_t before = seek.taken_at_act;
    const uint64_t target = sample_at(c.to);
    ASSERT_GT(before, 0u);
    ASSERT_LT(target, whole.samples.size());
    // Up to the seek, the same; from there on, the run's samples from the target.
    EXPECT_TRUE(std::equal(sought.samples.begin(), sought.samples.begin() + long(before),
                           whole.samples.begin()));
    ASSERT_EQ(sought.samples.size() - before, whole.samples.size() - target)
        << c.option << " " << c.at << " to " << c.to;
    EXPECT_TRUE(std::equal(sought.samples.begin() + long(before), sought.samples.end(),
                           whole.samples.begin() + long(target)))
        << c.option << " " << c.at << " to " << c.to;
  }
}

// A target played as it is made, like the web page's, says how much it has
// heard: a seek by an amount counts from there, drops what the target holds
// unheard, and the samples it takes next are those from the target on.
TEST_F(Transport, ASeekByCountsFromWhatTheBlockTargetHeardAndDropsWhatItHolds) {
  const Played whole = play({"V7"});
  constexpr uint64_t UNHEARD = RATE_HZ / 2;
  for (const double by : {1.0, -1.0}) {
    std::vector<int16_t> samples;
    int drops = 0;
    double heard_after = -1;
    ActAt seek(2.5, [&](Playback& run) {
      run.seek_by(by);
      heard_after = run.state().heard_seconds;
    });
    RunSettings settings;
    settings.player_arguments = {(dir_ / "music.kvs").string(), "V7"};
    settings.audio = BlockTarget{
        .rate_hz = RATE_HZ,
        .take =
            [&](std::span<const int16_t> s) {
              samples.insert(samples.end(), s.begin(), s.end());
              seek.taken = samples.size();
              return true;
            },
        .played_live = true,
        .heard = [&] { return samples.size() > UNHEARD ? samples.size() - UNHEARD : 0; },
        .drop_queued = [&] { ++drops; }};
    ASSERT_EQ(run_playback(settings, {.console = console_, .events = &seek}).status, 0);
    EXPECT_EQ(drops, 1);
    const size_t before = seek.taken_at_act;
    const uint64_t target = before - UNHEARD + uint64_t(std::llround(by * RATE_HZ));
    EXPECT_DOUBLE_EQ(heard_after, double(target) / RATE_HZ);
    ASSERT_EQ(samples.size() - before, whole.samples.size() - target) << by;
    EXPECT_TRUE(std::equal(samples.begin() + long(before), samples.end(),
                           whole.samples.begin() + long(target)))
        << by;
  }
}

// A seek as the sound begins (the web page's Play from a place): the first
// samples taken are those from the target on.
class SeekAtStart final : public PlaybackEvents {
 public:
  explicit SeekAtStart(double to) : to_(to) {}
  void playback_starting(Playback& run, uint32_t, double) override { run.seek_to(to_); }

 private:
  double to_;
};

TEST_F(Transport, ASeekAsTheSoundBeginsStartsTheSamplesAtItsTarget) {
  const Played whole = play({"S"});
  std::vector<int16_t> samples;
  int drops = 0;
  RunSettings settings;
  settings.player_arguments = {(dir_ / "music.kvs").string(), "S"};
  settings.audio = BlockTarget{.rate_hz = RATE_HZ,
                               .take =
                                   [&](std::span<const int16_t> s) {
                                     samples.insert(samples.end(), s.begin(), s.end());
                                     return true;
                                   },
                               .played_live = true,
                               .heard = [&] { return uint64_t(samples.size()); },
                               .drop_queued = [&] { ++drops; }};
  SeekAtStart seek(1.5);
  ASSERT_EQ(run_playback(settings, {.console = console_, .events = &seek}).status, 0);
  EXPECT_EQ(drops, 1);
  const uint64_t target = sample_at(1.5);
  ASSERT_EQ(samples.size(), whole.samples.size() - target);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.samples.begin() + long(target)));
}

// Seeks in turn: each at the first batch at or after its `at` seconds of
// virtual time from the sound's start (a seek back takes that time back).
class SeekSteps final : public PlaybackEvents {
 public:
  struct Step {
    double at;
    double to;
  };
  explicit SeekSteps(std::vector<Step> steps) : steps_(std::move(steps)) {}
  void playback_starting(Playback&, uint32_t, double start_seconds) override {
    start_seconds_ = start_seconds;
    ++starts;
  }
  void between_batches(Playback& run) override {
    if (starts == 0 || taken_at.size() == steps_.size()) return;
    const Step& step = steps_[taken_at.size()];
    if (double(run.now()) / double(timeline::UNITS_PER_SECOND) < start_seconds_ + step.at) return;
    taken_at.push_back(taken);
    run.seek_to(step.to);
  }
  const std::vector<Step>& steps() const { return steps_; }

  size_t taken = 0;  // kept up to date by the test's target
  std::vector<size_t> taken_at;
  int starts = 0;  // a run that plays the file again starts again

 private:
  std::vector<Step> steps_;
  double start_seconds_ = 0;
};

// A file longer than the ring, so that the play loop reads it chunk by
// chunk for its first 8 s, with checkpoints at 0, 5, 10 and 15 s: a seek
// back goes on from one before the reads since, and a seek forward after a
// seek back from one that the run had passed.
TEST_F(Transport, SeeksThatGoOnFromACheckpointGiveTheSamplesOfAnUninterruptedRun) {
  // About 19 s of play, 37 300 bytes a second.
  const std::vector<uint8_t> bytes =
      testing::soundfile(16, SF_CONVERTED_SB, testing::varied_payload(700000, 53, 7));
  std::ofstream(dir_ / "long.kvs", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file_ = "long.kvs";
  const struct {
    const char* option;
    std::vector<SeekSteps::Step> steps;
  } cases[] = {
      {"V7", {{7.5, 5.05}}},  // just after the checkpoint
      {"S", {{7.5, 5.05}}},
      {"V7", {{11.0, 2.0}, {3.0, 10.5}}},
      {"S", {{11.0, 2.0}, {3.0, 10.5}}},
  };
  for (const auto& c : cases) {
    const Played whole = play({c.option});
    ASSERT_EQ(whole.result.status, 0);
    SeekSteps seeks(c.steps);
    RunSettings settings;
    settings.player_arguments = {(dir_ / file_).string(), c.option};
    std::vector<int16_t> sought;
    settings.audio = BlockTarget{.rate_hz = RATE_HZ, .take = [&](std::span<const int16_t> s) {
                                   sought.insert(sought.end(), s.begin(), s.end());
                                   seeks.taken = sought.size();
                                   return true;
                                 }};
    ASSERT_EQ(run_playback(settings, {.console = console_, .events = &seeks}).status, 0);
    ASSERT_EQ(seeks.taken_at.size(), c.steps.size()) << c.option;
    EXPECT_EQ(seeks.starts, 1) << "the file played again from its start";
    // Up to the first seek, the same; after each, the run's samples from its target.
    EXPECT_TRUE(std::equal(sought.begin(), sought.begin() + long(seeks.taken_at[0]),
                           whole.samples.begin()));
    for (size_t k = 0; k < c.steps.size(); ++k) {
      const size_t from = seeks.taken_at[k];
      const size_t to = k + 1 < c.steps.size() ? seeks.taken_at[k + 1] : sought.size();
      const uint64_t target = sample_at(c.steps[k].to);
      ASSERT_LE(target + (to - from), whole.samples.size()) << c.option << " seek " << k;
      EXPECT_TRUE(std::equal(sought.begin() + long(from), sought.begin() + long(to),
                             whole.samples.begin() + long(target)))
          << c.option << " seek " << k << " to " << c.steps[k].to;
    }
    EXPECT_EQ(sought.size() - seeks.taken_at.back(),
              whole.samples.size() - sample_at(c.steps.back().to))
        << c.option;
  }
}

// A host that pauses, then resumes after a few of the paused run's turns.
class PauseAWhile final : public PlaybackEvents {
 public:
  void playback_starting(Playback&, uint32_t, double) override { started = true; }
  void between_batches(Playback& run) override {
    if (!started) return;
    if (++batches == 100) {
      run.set_paused(true);
      paused_at = run.now();
    } else if (run.state().paused) {
      EXPECT_EQ(run.now(), paused_at) << "the virtual PC runs while paused";
      if (++paused_turns == 3) run.set_paused(false);
    }
  }
  bool started = false;
  int batches = 0;
  int paused_turns = 0;
  timeline::VirtualTime paused_at = 0;
};

TEST_F(Transport, APauseStopsTheVirtualPcAndChangesNoSample) {
  const Played whole = play({"V7"});
  PauseAWhile pause;
  RunSettings settings;
  std::vector<int16_t> samples;
  settings.player_arguments = {(dir_ / "music.kvs").string(), "V7"};
  settings.audio = BlockTarget{.rate_hz = RATE_HZ, .take = [&](std::span<const int16_t> s) {
                                 samples.insert(samples.end(), s.begin(), s.end());
                                 return true;
                               }};
  ASSERT_EQ(run_playback(settings, {.console = console_, .events = &pause}).status, 0);
  EXPECT_EQ(pause.paused_turns, 3);
  EXPECT_EQ(samples, whole.samples);
}

TEST_F(Transport, TheGainScalesWhatGoesOutAndMuteSilencesIt) {
  const Played whole = play({"S"});
  const struct {
    std::function<void(Playback&)> act;
    double factor;
  } cases[] = {
      {[](Playback& run) { run.change_gain(-6.0); }, std::pow(10.0, -6.0 / 20)},
      {[](Playback& run) { run.set_muted(true); }, 0.0},
  };
  for (const auto& c : cases) {
    ActAt act(1.0, c.act);
    const Played changed = play({"S"}, &act);
    ASSERT_EQ(changed.samples.size(), whole.samples.size());
    const size_t from = act.taken_at_act;
    EXPECT_TRUE(std::equal(changed.samples.begin(), changed.samples.begin() + long(from),
                           whole.samples.begin()));
    double largest_error = 0;
    for (size_t i = from; i < whole.samples.size(); ++i) {
      largest_error =
          std::max(largest_error, std::abs(changed.samples[i] - whole.samples[i] * c.factor));
    }
    EXPECT_LE(largest_error, 1.0) << c.factor;
  }
}

TEST_F(Transport, NextEndsTheFileAsEscWouldAndSaysSo) {
  const Played whole = play({"V7"});
  ActAt next(1.0, [](Playback& run) { run.next_file(); });
  const Played ended = play({"V7"}, &next);
  EXPECT_EQ(ended.result.status, 0);
  EXPECT_EQ(ended.result.end, RunEnd::next);
  EXPECT_LT(ended.samples.size(), whole.samples.size() / 2);
  // Before the first seconds are over, "previous" goes to the file before.
  ActAt previous(1.0, [](Playback& run) { run.previous_file(true); });
  EXPECT_EQ(play({"V7"}, &previous).result.end, RunEnd::previous);
}

TEST_F(Transport, WhileAPortLogIsWrittenPauseAndSeekAreRefusedWithANote) {
  const Played whole = play({"V7"});
  std::string note;
  ActAt seek(1.0, [&note](Playback& run) {
    run.seek_to(3.0);
    run.set_paused(true);
    note = run.state().note;
    EXPECT_FALSE(run.state().paused);
  });
  const Played logged = play({"V7"}, &seek, (dir_ / "ports.log").string());
  EXPECT_EQ(logged.result.status, 0);
  EXPECT_EQ(logged.samples, whole.samples);
  EXPECT_NE(note.find("port log"), std::string::npos) << note;
}

}  // namespace
}  // namespace korvus::playback
