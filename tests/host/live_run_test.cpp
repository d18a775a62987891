// The real binary playing live, headless: SDL's disk driver captures what
// the device was given, and a pseudo-terminal types the keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "format/soundfile.h"
#include "tests/host/scratch_run.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvus::testing::eventually;
using korvus::testing::ReapedAtEnd;
using korvus::testing::TerminalChild;

class LiveRun : public korvus::testing::ScratchRun {
 protected:
  // A 2-bit soundfile of about the given play time.
  void write_soundfile(const std::string& name, double seconds) {
    const auto payload_bytes = static_cast<size_t>(seconds * 1193184 / 80 / 4);
    write_file(name,
               korvus::testing::soundfile(80, korvus::SF_NATIVE_2BIT,
                                          korvus::testing::varied_payload(payload_bytes, 29, 3)));
  }
};

std::vector<int16_t> wav_samples(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames));
  sf_read_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

std::vector<int16_t> raw_samples(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Live playback normalises by default, a file render when asked: with the
// same measure both give the same samples, and so do both without it.
TEST_F(LiveRun, PlaysTheSameSamplesAsTheFileRender) {
  write_soundfile("MUSIC.kvs", 0.6);
  struct Case {
    const char* file_options;
    const char* live_options;
  };
  for (const Case level :
       {Case{"--normalize", ""}, Case{"", "--normalize=off"}, Case{"--gain=-4", "--gain=-4"}}) {
    SCOPED_TRACE(level.live_options);
    ASSERT_EQ(run(std::string("--output=file.wav --rate=22050 ") + level.file_options + " MUSIC"),
              0);
    ASSERT_EQ(run(std::string("--rate=22050 ") + level.live_options + " MUSIC",
                  "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=live.raw"),
              0)
        << read_text("err.txt");

    const std::vector<int16_t> file = wav_samples(scratch_ / "file.wav");
    const std::vector<int16_t> live = raw_samples(scratch_ / "live.raw");
    ASSERT_GT(file.size(), 10000u);
    // The device plays silence until the first blocks are queued, and after
    // the last: the sound lies between, sample for sample.
    const auto audible = [](int16_t sample) { return sample != 0; };
    const long file_silence = std::find_if(file.begin(), file.end(), audible) - file.begin();
    const long live_silence = std::find_if(live.begin(), live.end(), audible) - live.begin();
    ASSERT_GE(live_silence, file_silence);
    const auto start = live.begin() + (live_silence - file_silence);
    ASSERT_GE(live.end() - start, static_cast<long>(file.size()));
    EXPECT_TRUE(std::equal(file.begin(), file.end(), start));
    EXPECT_TRUE(std::all_of(start + static_cast<long>(file.size()), live.end(),
                            [](int16_t sample) { return sample == 0; }));
  }
}

TEST_F(LiveRun, AWrongAudioDeviceIsAnErrorThatNamesIt) {
  write_soundfile("MUSIC.kvs", 0.2);
  EXPECT_EQ(run("--audio-device=no-such-device MUSIC", "SDL_AUDIODRIVER=dummy"), 1);
  EXPECT_NE(read_text("err.txt").find("no-such-device"), std::string::npos) << read_text("err.txt");
  EXPECT_EQ(run("--audio-driver=no-such-driver MUSIC"), 1);
  EXPECT_NE(read_text("err.txt").find("no-such-driver"), std::string::npos) << read_text("err.txt");
}

TEST_F(LiveRun, FileRenderThatFailsLeavesTheTargetAlone) {
  std::vector<char> header(40, 0);  // divisor 0: refused once the engine runs
  std::ofstream(scratch_ / "BAD.kvs", std::ios::binary).write(header.data(), 40);
  std::ofstream(scratch_ / "keep.wav") << "precious";
  EXPECT_EQ(run("--output=keep.wav BAD"), 1);
  EXPECT_EQ(read_text("keep.wav"), "precious");
  EXPECT_EQ(run("--output=new.wav MISSING"), 1);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch_))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BAD.kvs", "err.txt", "keep.wav", "out.txt"}));
}

// Reads what the child writes to the terminal until it ends or time is up.
bool wait_for_exit(int master, pid_t child, int& status, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{master, POLLIN, 0};
    if (::poll(&readable, 1, 20) > 0 && ::read(master, buffer, sizeof buffer) < 0) {
      // The child closed the terminal; keep waiting for its status.
    }
    if (::waitpid(child, &status, WNOHANG) == child) return true;
  }
  return false;
}

TEST_F(LiveRun, EscOnTheTerminalEndsPlaybackAndGivesTheTerminalBack) {
  write_soundfile("MUSIC.kvs", 30.0);
  const TerminalChild run = start_on_terminal({"MUSIC"});
  ASSERT_GE(run.pid, 0);
  const ReapedAtEnd reaped(run.pid);
  const pid_t child = run.pid;
  const int master = run.master;
  const termios& before = run.before;

  // Playing (the terminal in korvus's mode), and still playing a while later.
  ASSERT_TRUE(eventually([master] { return korvus::testing::in_playing_mode(master); }));
  termios playing{};
  ::tcgetattr(master, &playing);
  EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u);
  int status = 0;
  EXPECT_FALSE(wait_for_exit(master, child, status, 300ms)) << "ended before ESC";
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_EQ(::write(master, "\x1b", 1), 1);
  ASSERT_TRUE(wait_for_exit(master, child, status, 3000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1000ms);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(master, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
  ::close(master);
}

}  // namespace
