#include "host/terminal_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korvus::host {
namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr uint8_t ESC = pc::KEY_ESC;
constexpr uint8_t NONE = pc::KEY_NO_CHARACTER;

// Keys over a pipe, with a clock the test moves and a stop flag it sets.
class TerminalKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0); }
  void TearDown() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void end_input() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  // Every key that is there now.
  std::vector<uint8_t> poll_all(TerminalKeys& keys) {
    std::vector<uint8_t> got;
    while (const auto key = keys.poll_key()) got.push_back(*key);
    return got;
  }
  TerminalKeys make_keys(int fd) {
    return TerminalKeys(
        fd, [this] { return stop_; }, [this] { return now_; });
  }
  int input() const { return fds_[0]; }

  int fds_[2] = {-1, -1};
  TimePoint now_{};
  bool stop_ = false;
};

TEST_F(TerminalKeysTest, LoneEscapeCountsOnlyAfterTheWait) {
  TerminalKeys keys = make_keys(input());
  type("\x1b");
  EXPECT_TRUE(poll_all(keys).empty());
  now_ += LONE_ESCAPE_WAIT - milliseconds(1);
  EXPECT_TRUE(poll_all(keys).empty());
  now_ += milliseconds(1);
  EXPECT_EQ(poll_all(keys), std::vector<uint8_t>{ESC});
  type("a");
  EXPECT_EQ(poll_all(keys), std::vector<uint8_t>{'a'});
}

TEST_F(TerminalKeysTest, SequenceCompletedWithinTheWaitIsOneKey) {
  TerminalKeys keys = make_keys(input());
  type("\x1b");
  EXPECT_TRUE(poll_all(keys).empty());
  now_ += LONE_ESCAPE_WAIT / 2;
  type("[1");
  EXPECT_TRUE(poll_all(keys).empty());
  // The wait starts again with each byte of the sequence.
  now_ += LONE_ESCAPE_WAIT / 2 + milliseconds(1);
  type("5~");
  EXPECT_EQ(poll_all(keys), std::vector<uint8_t>{NONE});
  now_ += LONE_ESCAPE_WAIT * 4;
  EXPECT_TRUE(poll_all(keys).empty());
}

TEST_F(TerminalKeysTest, EscapeBeforeTheInputEndsStillCounts) {
  TerminalKeys keys = make_keys(input());
  type("x\x1b");
  end_input();
  EXPECT_EQ(poll_all(keys), std::vector<uint8_t>{'x'});
  now_ += LONE_ESCAPE_WAIT;
  EXPECT_EQ(poll_all(keys), std::vector<uint8_t>{ESC});
  EXPECT_TRUE(poll_all(keys).empty());
}

// However the bytes arrive in reads, the keys are the same.
TEST_F(TerminalKeysTest, ChunkingDoesNotChangeTheKeys) {
  const std::string bytes = "a\x1b[15~b\x1bOPc\x1b[[Bd\x1bx";
  const std::vector<uint8_t> expected{'a', NONE, 'b', NONE, 'c', NONE, 'd', NONE};
  for (const size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, bytes.size()}) {
    SCOPED_TRACE(chunk);
    TerminalKeys keys = make_keys(input());
    std::vector<uint8_t> got;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      type(bytes.substr(at, chunk));
      for (const uint8_t key : poll_all(keys)) got.push_back(key);
    }
    EXPECT_EQ(got, expected);
  }
}

TEST_F(TerminalKeysTest, SignalStopComesAsEscapeWithoutInput) {
  TerminalKeys keys = make_keys(-1);
  EXPECT_TRUE(poll_all(keys).empty());
  stop_ = true;
  EXPECT_EQ(poll_all(keys), std::vector<uint8_t>{ESC});
  now_ += STOP_RESEND_INTERVAL - milliseconds(1);
  EXPECT_TRUE(poll_all(keys).empty());
  now_ += milliseconds(1);
  EXPECT_EQ(poll_all(keys), std::vector<uint8_t>{ESC});
}

bool readable(int fd, int timeout_ms) {
  pollfd request{.fd = fd, .events = POLLIN, .revents = 0};
  return poll(&request, 1, timeout_ms) > 0;
}

// A wait for something else wakes when input comes, and when a lone ESC is
// due, so that it is taken at once.
TEST_F(TerminalKeysTest, WakeDescriptorsAreTheInputAndTheLoneEscapeTimer) {
  TerminalKeys keys = make_keys(input());
  const std::vector<int> fds = keys.wake_fds();
  ASSERT_EQ(fds.size(), 2u);
  EXPECT_EQ(fds[0], input());
  const int timer = fds[1];
  EXPECT_FALSE(readable(timer, 0));
  type("\x1b");
  EXPECT_TRUE(readable(input(), 0));
  EXPECT_TRUE(poll_all(keys).empty());
  EXPECT_FALSE(readable(input(), 0));
  // The timer runs out LONE_ESCAPE_WAIT after the byte; a second is plenty.
  EXPECT_TRUE(readable(timer, 1000));
  now_ += LONE_ESCAPE_WAIT;
  EXPECT_EQ(poll_all(keys), std::vector<uint8_t>{ESC});
  EXPECT_FALSE(readable(timer, 0));
  // A whole sequence in one read arms nothing.
  type("\x1b[A");
  EXPECT_EQ(poll_all(keys), std::vector<uint8_t>{NONE});
  EXPECT_FALSE(readable(timer, 50));
  EXPECT_TRUE(make_keys(-1).wake_fds().empty());
}

TEST_F(TerminalKeysTest, SignalStopComesBeforeWaitingKeys) {
  TerminalKeys keys = make_keys(input());
  type("ab");
  stop_ = true;
  EXPECT_EQ(poll_all(keys), (std::vector<uint8_t>{ESC, 'a', 'b'}));
}

}  // namespace
}  // namespace korvus::host
