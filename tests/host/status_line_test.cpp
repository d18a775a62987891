#include "host/status_line.h"

#include <gtest/gtest.h>
#include <stdio.h>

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
