// Each key of a live run through a pseudo-terminal, with SDL's dummy
// driver: what it does shows on the status line, which the terminal gets
// on stderr, and in the player's text on stdout.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "format/soundfile.h"
#include "tests/host/scratch_run.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* BANNER = "Orvanex / SoundBlaster / Pro AudioSpectrum Playback Utility";

// korvus on a terminal of its own, with everything it writes there kept.
class TerminalKorvus {
 public:
  TerminalKorvus(const std::string& folder, const std::vector<std::string>& arguments) {
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 40;
    child_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      ::setenv("SDL_AUDIODRIVER", "dummy", 1);
      std::vector<char*> argv{const_cast<char*>("korvus")};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(KORVUS_BINARY, argv.data());
      ::_exit(127);
    }
  }
  ~TerminalKorvus() {
    if (child_ > 0 && !exited_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  void press(const std::string& keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  // Reads until `pattern` matches what came after `from` (the text so far
  // when left out); true when it did within the limit.
  bool wait_for(const std::regex& pattern, std::chrono::milliseconds limit = 3000ms) {
    return wait_for(pattern, text_.size(), limit);
  }
  bool wait_for(const std::regex& pattern, size_t from, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (std::regex_search(text_.cbegin() + long(from), text_.cend(), last_match_, pattern)) {
        return true;
      }
      read_some(20ms);
    }
    return false;
  }
  // Waits for the exit; its status, or -1 when it did not end in time.
  int wait_for_exit(std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      read_some(20ms);
      int status = 0;
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }
  const std::string& text() const { return text_; }
  const std::smatch& match() const { return last_match_; }
  bool started() const { return child_ > 0 && master_ >= 0; }

 private:
  void read_some(std::chrono::milliseconds wait) {
    pollfd readable{master_, POLLIN, 0};
    if (::poll(&readable, 1, int(wait.count())) <= 0) return;
    char buffer[4096];
    const ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count > 0) text_.append(buffer, size_t(count));
  }

  int master_ = -1;
  pid_t child_ = -1;
  bool exited_ = false;
  std::string text_;
  std::smatch last_match_;
};

// "m:ss / " of the last status line drawn in `text`: the seconds heard.
int last_heard_seconds(const std::string& text) {
  static const std::regex time(R"((\d+):(\d\d) / \d+:\d\d)");
  int seconds = -1;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), time); it != std::sregex_iterator();
       ++it) {
    seconds = std::stoi((*it)[1]) * 60 + std::stoi((*it)[2]);
  }
  return seconds;
}

class PlayerKeys : public korvus::testing::ScratchRun {
 protected:
  void write_soundfile(const std::string& name, double seconds) {
    const auto payload_bytes = static_cast<size_t>(seconds * 1193184 / 80 / 4);
    write_file(name,
               korvus::testing::soundfile(80, korvus::SF_NATIVE_2BIT,
                                          korvus::testing::varied_payload(payload_bytes, 29, 3)));
  }
  static size_t banners(const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find(BANNER); at != std::string::npos; at = text.find(BANNER, at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(PlayerKeys, SpacePausesAndResumesAndTheVolumeKeysShowTheirGain) {
  write_soundfile("MUSIC.kvs", 30);
  TerminalKorvus korvus(scratch_, {"MUSIC"});
  ASSERT_TRUE(korvus.started());
  // The keys are shown at the start.
  ASSERT_TRUE(korvus.wait_for(std::regex("Space pause"))) << korvus.text();
  korvus.press(" ");
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(\d:\d\d / 0:30  paused)")));
  // Paused, the time stands still.
  const size_t paused_at = korvus.text().size();
  ASSERT_TRUE(korvus.wait_for(std::regex("paused"), paused_at, 1000ms));
  const int held = last_heard_seconds(korvus.text());
  korvus.press(" ");
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(0:30  (level:|Space))")));
  EXPECT_LE(last_heard_seconds(korvus.text()), held + 1);
  korvus.press("9");
  EXPECT_TRUE(korvus.wait_for(std::regex(R"(0:30  -2 dB)")))
      << korvus.text().substr(korvus.text().size() - 700);
  korvus.press("00");
  EXPECT_TRUE(korvus.wait_for(std::regex(R"(0:30  \+2 dB)")));
  korvus.press("m");
  EXPECT_TRUE(korvus.wait_for(std::regex(R"(0:30  muted  \+2 dB)")));
  korvus.press("?");
  EXPECT_TRUE(korvus.wait_for(std::regex("Space pause")));
  korvus.press("q");
  EXPECT_EQ(korvus.wait_for_exit(), 0);
}

TEST_F(PlayerKeys, TheArrowsSeekAndASeekBackShowsNoTextAgain) {
  write_soundfile("MUSIC.kvs", 200);
  TerminalKorvus korvus(scratch_, {"MUSIC"});
  ASSERT_TRUE(korvus.started());
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(0:0[1-9] / 3:20)")));
  korvus.press("\033[A");  // Up: 60 s on
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(1:0\d / 3:20)")));
  korvus.press("\033[C");  // Right: 5 s on
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(1:(0[6-9]|1\d) / 3:20)")));
  korvus.press("\033[D\033[D");  // Left twice: 10 s back, from a checkpoint
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(0:5\d / 3:20|1:0[0-3] / 3:20)")));
  korvus.press("\033[B");  // Down: 60 s back, to the start
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(0:0\d / 3:20)")));
  EXPECT_EQ(banners(korvus.text()), 1u);
  korvus.press("\033");
  EXPECT_EQ(korvus.wait_for_exit(), 0);
}

TEST_F(PlayerKeys, NextAndPreviousMoveThroughTheList) {
  write_soundfile("ONE.kvs", 30);
  write_soundfile("TWO.kvs", 30);
  TerminalKorvus korvus(scratch_, {"--playlist", "ONE", "TWO"});
  ASSERT_TRUE(korvus.started());
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(\[1/2\] ONE  0:0\d)")));
  korvus.press("n");
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(\[2/2\] TWO  0:0\d)")));
  korvus.press("p");  // within its first 3 s: the file before
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(\[1/2\] ONE  0:0\d)"))) << korvus.text();
  korvus.press("\r");
  ASSERT_TRUE(korvus.wait_for(std::regex(R"(\[2/2\] TWO)")))
      << korvus.text().substr(korvus.text().size() - 600);
  korvus.press("n");  // after the last: the list ends
  EXPECT_EQ(korvus.wait_for_exit(), 0);
  EXPECT_EQ(banners(korvus.text()), 4u);
}

}  // namespace
