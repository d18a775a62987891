#include "host/status_line.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "pty.h"

namespace korvus::host {
namespace {

using std::chrono::milliseconds;

std::string meter(int filled) {
  std::string text = "[";
  text.append(static_cast<size_t>(filled), '#');
  text.append(static_cast<size_t>(LEVEL_METER_WIDTH - filled), ' ');
  return text + "]";
}

// The line as drawn: from the line's start, cleared to its end.
std::string drawn(const std::string& text) {
  std::string line = "\r";
  line += text;
  return line + "\033[K";
}

struct TextCase {
  uint32_t elapsed_seconds;
  uint32_t total_seconds;
  float level;
  std::string times;
  int filled;
};

TEST(StatusTextTest, ShowsTimesAndMeter) {
  const TextCase cases[] = {
      {0, 0, 0.0F, "0:00 / 0:00", 0},
      {9, 60, 0.5F, "0:09 / 1:00", LEVEL_METER_WIDTH / 2},
      {65, 3725, 1.0F, "1:05 / 62:05", LEVEL_METER_WIDTH},
      {1, 2, 2.0F, "0:01 / 0:02", LEVEL_METER_WIDTH},
      {1, 2, -1.0F, "0:01 / 0:02", 0},
      {1, 2, NAN, "0:01 / 0:02", 0},
      {1, 2, 0.5F / LEVEL_METER_WIDTH - 0.001F, "0:01 / 0:02", 0},
      {1, 2, 0.5F / LEVEL_METER_WIDTH + 0.001F, "0:01 / 0:02", 1},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(status_text(c.elapsed_seconds, c.total_seconds, c.level),
              c.times + " " + meter(c.filled))
        << c.elapsed_seconds << " " << c.level;
  }
}

// Everything the status line writes, read back from a memory stream.
class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(out_ = open_memstream(&buffer_, &size_), nullptr); }
  void TearDown() override {
    fclose(out_);
    free(buffer_);
  }
  std::string written() {
    fflush(out_);
    return std::string(buffer_, size_);
  }

  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* out_ = nullptr;
};

TEST_F(StatusLineTest, RedrawsInPlaceAtMostEveryIntervalAndErases) {
  StatusLine line(out_, true);
  const StatusLine::TimePoint start{};
  const std::string first = drawn(status_text(1, 10, 0.0F));
  const std::string second = drawn(status_text(2, 10, 1.0F));

  line.update(start, 1, 10, 0.0F);
  EXPECT_EQ(written(), first);
  line.update(start + STATUS_REDRAW_INTERVAL - milliseconds(1), 2, 10, 1.0F);
  EXPECT_EQ(written(), first);
  line.update(start + STATUS_REDRAW_INTERVAL, 2, 10, 1.0F);
  EXPECT_EQ(written(), first + second);
  line.erase();
  EXPECT_EQ(written(), first + second + "\r\033[K");
  line.erase();
  EXPECT_EQ(written(), first + second + "\r\033[K");
}

TEST_F(StatusLineTest, DisabledWritesNothing) {
  StatusLine line(out_, false);
  line.update({}, 1, 10, 0.5F);
  line.erase();
  EXPECT_EQ(written(), "");
}

TEST_F(StatusLineTest, EraseWithoutDrawingWritesNothing) {
  StatusLine line(out_, true);
  line.erase();
  EXPECT_EQ(written(), "");
}

TEST(StatusLineWantedTest, OnlyOnATerminalAndNotQuiet) {
  testing::Pty pty;
  ASSERT_TRUE(pty.ok);
  FILE* terminal = fdopen(dup(pty.slave), "w");
  FILE* file = tmpfile();
  ASSERT_NE(terminal, nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(status_line_wanted(terminal, false));
  EXPECT_FALSE(status_line_wanted(terminal, true));
  EXPECT_FALSE(status_line_wanted(file, false));
  fclose(terminal);
  fclose(file);
}

}  // namespace
}  // namespace korvus::host

namespace korvus::host {
namespace {

TEST(StatusTextTest, FitsTheColumnsGiven) {
  const std::string times = "1:05 / 62:05";
  const struct {
    size_t columns;
    std::string text;
  } cases[] = {
      {80, times + " [" + std::string(15, '#') + std::string(15, ' ') + "]"},
      {45, times + " [" + std::string(15, '#') + std::string(15, ' ') + "]"},
      {39, times + " [" + std::string(12, '#') + std::string(12, ' ') + "]"},
      {16, times + " [#]"},
      {15, times},
      {5, "1:05 "},
      {0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(65, 3725, 0.5F, c.columns), c.text) << c.columns;
  }
}

TEST_F(StatusLineTest, MeterShowsThePeakSinceTheLastDrawing) {
  StatusLine line(out_, true);
  const StatusLine::TimePoint start{};
  line.update(start, 1, 10, 0.2F);
  const std::string first = written();
  // Levels between two drawings, each of one slice of the sound.
  line.update(start + milliseconds(10), 1, 10, 0.9F);
  line.update(start + milliseconds(20), 1, 10, 0.1F);
  line.update(start + STATUS_REDRAW_INTERVAL, 2, 10, 0.0F);
  EXPECT_EQ(written(), first + drawn(status_text(2, 10, 0.9F)));
  // The next drawing starts from its own slices.
  line.update(start + 2 * STATUS_REDRAW_INTERVAL, 3, 10, 0.3F);
  EXPECT_EQ(written(), first + drawn(status_text(2, 10, 0.9F)) + drawn(status_text(3, 10, 0.3F)));
}

TEST(StatusLineOnTerminalTest, StaysOneColumnNarrowerThanTheTerminalAsItIsResized) {
  testing::Pty pty;
  ASSERT_TRUE(pty.ok);
  std::FILE* out = fdopen(dup(pty.slave), "w");
  ASSERT_NE(out, nullptr);
  StatusLine line(out, true);
  StatusLine::TimePoint now{};
  for (const unsigned short columns : {80, 40, 20, 12}) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &size), 0);
    line.update(now, 65, 3725, 1.0F);
    now += STATUS_REDRAW_INTERVAL;
    char buffer[512];
    const ssize_t count = read(pty.master, buffer, sizeof buffer);
    ASSERT_GT(count, 0);
    const std::string text(buffer, size_t(count));
    EXPECT_EQ(text, drawn(status_text(65, 3725, 1.0F, columns - 1u))) << columns;
    EXPECT_LE(status_text(65, 3725, 1.0F, columns - 1u).size(), columns - 1u);
  }
  std::fclose(out);
}

}  // namespace
}  // namespace korvus::host
