// The live sink, headless for real: SDL's disk driver records what the sink
// played, which must be the file render of the same signal, sample for
// sample. SDL's dummy driver stands in for a device with names to check.
#include "output/live_sink.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_path.h"
#include "output/file_sink.h"
#include "output/pulse_output.h"
#include "tests/audio/signals.h"
#include "tests/support/test_scratch.h"

namespace korvus::output {
namespace {

namespace fs = std::filesystem;
using audio::testing::clocks;
using audio::testing::seconds;

constexpr uint32_t RATE = 44100;
const timeline::VirtualTime LENGTH = seconds(0.4);

class AudioLiveSink : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvus::testing::scratch_for_current_test("korvus-live");
    ASSERT_TRUE(dir_.ok()) << "cannot make a scratch directory";
    directory_ = dir_.path();
    // The disk driver writes what it plays here, in real time.
    setenv("SDL_DISKAUDIOFILE", capture_path().c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    unsetenv("SDL_AUDIODRIVER");
  }

  std::string capture_path() const { return (directory_ / "capture.raw").string(); }

  std::vector<int16_t> capture() const {
    std::ifstream file(capture_path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
    std::copy_n(bytes.data(), samples.size() * sizeof(int16_t),
                reinterpret_cast<char*>(samples.data()));
    return samples;
  }

  // Removed with the fixture, also after a failed test.
  korvus::testing::ScratchDir dir_;
  fs::path directory_;
};

void play(audio::SampleSink& sink) {
  audio::AudioPath path(RATE, sink, 0, timeline::DAC_SILENT_LEVEL, audio::RAW_OUTPUT);
  const std::vector<timeline::LevelChange> speaker =
      audio::testing::pulse_train(clocks(9), seconds(0.2), 40, 13);
  const uint8_t values[] = {4, 124, 64, 100};
  const std::vector<timeline::LevelChange> dac =
      audio::testing::level_sequence(seconds(0.2), LENGTH, 80, values);
  // In slices, as the virtual PC hands them over while it runs.
  auto speaker_from = speaker.begin();
  auto dac_from = dac.begin();
  for (timeline::VirtualTime known = seconds(0.01); known <= LENGTH; known += seconds(0.01)) {
    const auto before = [known](const timeline::LevelChange& change) {
      return change.time < known;
    };
    const auto speaker_to = std::partition_point(speaker_from, speaker.end(), before);
    const auto dac_to = std::partition_point(dac_from, dac.end(), before);
    path.deliver({speaker_from, speaker_to}, {dac_from, dac_to}, known);
    speaker_from = speaker_to;
    dac_from = dac_to;
  }
  path.deliver({speaker_from, speaker.end()}, {dac_from, dac.end()}, LENGTH);
  path.finish(LENGTH);
  ASSERT_FALSE(path.sink_failed()) << sink.error();
}

std::vector<int16_t> read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  std::vector<int16_t> samples(size_t(info.frames));
  sf_read_short(file, samples.data(), sf_count_t(samples.size()));
  sf_close(file);
  return samples;
}

TEST_F(AudioLiveSink, PlaysWhatTheFileSinkWrites) {
  const std::string wav = (directory_ / "render.wav").string();
  {
    FileSink::Opened file = FileSink::open(wav, RATE);
    ASSERT_TRUE(file.sink) << file.error;
    play(*file.sink);
    ASSERT_TRUE(file.sink->commit());
  }
  const std::vector<int16_t> rendered = read_wav(wav);
  {
    LiveSink::Opened live = LiveSink::open({"disk", "", RATE, {}});
    ASSERT_TRUE(live.sink) << live.error;
    play(*live.sink);
    live.sink->finish(true);
    EXPECT_NEAR(live.sink->played_seconds(), double(rendered.size()) / RATE, 1e-9);
  }
  // The device plays silence while it waits for the first blocks and after
  // the last; in between it must play the render exactly.
  const std::vector<int16_t> played = capture();
  ASSERT_NE(rendered.front(), 0);
  const auto start = std::find_if(played.begin(), played.end(), [](int16_t s) { return s != 0; });
  ASSERT_GE(played.end() - start, ptrdiff_t(rendered.size()));
  EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), start));
  EXPECT_TRUE(std::all_of(start + ptrdiff_t(rendered.size()), played.end(),
                          [](int16_t sample) { return sample == 0; }));
}

TEST_F(AudioLiveSink, StoppingDropsWhatIsQueued) {
  LiveSink::Opened live = LiveSink::open({"disk", "", RATE, {}});
  ASSERT_TRUE(live.sink) << live.error;
  const std::vector<int16_t> block(RATE / 100, 1000);
  constexpr size_t BLOCKS = 30;  // 300 ms, the last 100 ms of it still queued
  for (size_t i = 0; i < BLOCKS; ++i) ASSERT_TRUE(live.sink->write(block));
  live.sink->finish(false);
  EXPECT_FALSE(live.sink->write(block));
  live.sink.reset();
  const std::vector<int16_t> played = capture();
  const size_t heard = size_t(std::count(played.begin(), played.end(), int16_t{1000}));
  EXPECT_LT(heard, BLOCKS * block.size() - RATE / 20);
}

// A pipe that stands for the terminal or a signal's pipe.
class WakePipe {
 public:
  WakePipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~WakePipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int read_end() const { return fds_[0]; }
  void make_readable() const { ASSERT_EQ(::write(fds_[1], "k", 1), 1); }
  void take() const {
    char byte = 0;
    ASSERT_EQ(::read(fds_[0], &byte, 1), 1);
  }

 private:
  int fds_[2] = {-1, -1};
};

constexpr size_t BLOCK = RATE / 100;  // 10 ms, as the run writes

// Queued in the sink and not yet taken by the device.
double queued_samples(const LiveSink& sink, uint64_t written) {
  return double(written) - sink.played_seconds() * RATE;
}

// A write waits while the device has plenty; a readable wake descriptor
// ends the wait at once, and the writes go on unpaced for a while (so that
// the player acts on a key at once) before the pacing comes back.
TEST_F(AudioLiveSink, AWakeDescriptorLetsTheRunAheadForAWhile) {
  const WakePipe wake;
  LiveSink::Opened live = LiveSink::open({"disk", "", RATE, {wake.read_end()}});
  ASSERT_TRUE(live.sink) << live.error;
  const std::vector<int16_t> block(BLOCK, 1000);
  uint64_t written = 0;
  double most_paced = 0;
  for (int i = 0; i < 60; ++i) {  // 600 ms: the pacing has set in
    ASSERT_TRUE(live.sink->write(block));
    written += BLOCK;
    if (i >= 40) most_paced = std::max(most_paced, queued_samples(*live.sink, written));
  }
  // While the descriptor is readable the waits end at once, and the run
  // goes ahead of the device (as far as the queue has room).
  wake.make_readable();
  double most_unpaced = 0;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(live.sink->write(block));
    written += BLOCK;
    most_unpaced = std::max(most_unpaced, queued_samples(*live.sink, written));
  }
  EXPECT_GT(most_unpaced, most_paced + RATE / 10);
  // Once it is not, the writes go on unpaced for the headroom, then wait
  // for the device again.
  wake.take();
  double most_paced_again = 0;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(live.sink->write(block));
    written += BLOCK;
    if (i >= 35) most_paced_again = std::max(most_paced_again, queued_samples(*live.sink, written));
  }
  EXPECT_LE(most_paced_again, most_paced + RATE / 20);
}

// While the last of the sound plays out, a key or a signal is looked at:
// a stop drops the queue at once, anything else lets it play out.
TEST_F(AudioLiveSink, TheDrainAtTheEndStopsOnAStop) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop" : "another key");
    const WakePipe wake;
    LiveSink::Opened live = LiveSink::open({"disk", "", RATE, {wake.read_end()}});
    ASSERT_TRUE(live.sink) << live.error;
    const std::vector<int16_t> block(BLOCK, 1000);
    constexpr size_t BLOCKS = 40;
    for (size_t i = 0; i < BLOCKS; ++i) ASSERT_TRUE(live.sink->write(block));
    wake.make_readable();
    int asked = 0;
    live.sink->finish(true, [&] {
      ++asked;
      wake.take();
      return stop;
    });
    EXPECT_EQ(asked, 1);
    const double all_seconds = double(BLOCKS * BLOCK) / RATE;
    if (stop) {
      EXPECT_LT(live.sink->played_seconds(), all_seconds - 0.05);
    } else {
      EXPECT_NEAR(live.sink->played_seconds(), all_seconds, 1e-9);
    }
  }
}

TEST_F(AudioLiveSink, WrongNamesListWhatThereIs) {
  const struct {
    LiveSinkOptions options;
    const char* says;
    const char* lists;
  } cases[] = {
      {{"no-such-driver", "", RATE, {}}, "audio driver 'no-such-driver' is not available", "dummy"},
      {{"dummy", "no such device", RATE, {}},
       "audio device 'no such device' not found",
       "available"},
  };
  for (const auto& c : cases) {
    const LiveSink::Opened live = LiveSink::open(c.options);
    EXPECT_FALSE(live.sink);
    EXPECT_NE(live.error.find(c.says), std::string::npos) << live.error;
    EXPECT_NE(live.error.find(c.lists), std::string::npos) << live.error;
    // A failed open leaves nothing of SDL behind.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
  }
}

TEST_F(AudioLiveSink, OnlyAnOpenSinkHoldsSdl) {
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
  {
    const LiveSink::Opened live = LiveSink::open({"dummy", "", RATE, {}});
    ASSERT_TRUE(live.sink) << live.error;
    // Audio, and the events that SDL starts with it; no video.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING) & ~uint32_t{SDL_INIT_EVENTS},
              uint32_t{SDL_INIT_AUDIO});
  }
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
}

// Our own PulseAudio stream stands in only for SDL's PulseAudio driver, or
// for SDL's own choice: a test that asks for SDL's dummy or disk driver
// through the environment must never reach a real server.
TEST(LivePulseStream, StandsInOnlyForSdlsPulseDriverOrSdlsChoice) {
  const struct {
    const char* driver;
    const char* environment;  // SDL_AUDIODRIVER; null: unset
    bool wanted;
  } cases[] = {
      {"", nullptr, true},           {"pulseaudio", nullptr, true},  {"PulseAudio", "dummy", true},
      {"", "pulseaudio,alsa", true}, {"", "dummy", false},           {"", "alsa,pulseaudio", false},
      {"pipewire", nullptr, false},  {"dummy", "pulseaudio", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " / " + (c.environment ? c.environment : "unset"));
    if (c.environment != nullptr) {
      setenv("SDL_AUDIODRIVER", c.environment, 1);
    } else {
      unsetenv("SDL_AUDIODRIVER");
    }
    EXPECT_EQ(pulse_output_wanted(c.driver), c.wanted);
  }
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace korvus::output
