/*
 * Checks the text of korvus's status line and the way it is drawn, redrawn and erased on a stream.
 * Small helpers build the expected text and the playback states, so a case names just the values
 * it varies. The wording and its fitting to a width are tested as plain strings; the drawing is
 * tested through a memory stream whose whole output so far is compared, with time passed in by the
 * test instead of read from a clock. A pseudo-terminal stands behind the tests that need a real
 * terminal or its width.
 */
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

// filled must lie between 0 and LEVEL_METER_WIDTH: beyond it the count of dots turns negative, and
// the cast makes that a huge length.
std::string meter(int filled) {
  std::string text = "level:[";
  text.append(static_cast<size_t>(filled), '|');
  text.append(static_cast<size_t>(LEVEL_METER_WIDTH - filled), '.');
  return text + "]";
}

// The line as drawn: from the line's start, cleared to its end.
std::string drawn(const std::string& text) {
  std::string line = "\r";
  line += text;
  // Clearing after the text removes the tail that a longer earlier line would leave behind.
  return line + "\033[K";
}

playback::PlaybackState at(double heard, uint32_t total, float level = 0.0F) {
  playback::PlaybackState state;
  state.heard_seconds = heard;
  state.total_seconds = total;
  state.level = level;
  return state;
}

// Without a playlist or help: the times and the meter.
std::string plain(double heard, uint32_t total, float level, size_t columns = SIZE_MAX) {
  // The empty place leaves out the "[3/12] NAME" part, and SIZE_MAX columns means that nothing is
  // cut.
  return status_text({}, at(heard, total, level), false, columns);
}

struct TextCase {
  double heard_seconds;
  uint32_t total_seconds;
  float level;
  std::string times;
  int filled;
};

TEST(StatusTextTest, ShowsTimesAndMeter) {
  // Seconds are cut, not rounded (9.99 gives 0:09), and minutes run past 59: 3725 = 62 * 60 + 5
  // gives 62:05. Levels outside 0 to 1 are clamped and NAN counts as silence. The last two cases
  // sit on either side of half a meter cell, where rounding goes from 0 cells to 1.
  const TextCase cases[] = {
      {0, 0, 0.0F, "0:00 / 0:00", 0},
      {9.99, 60, 0.5F, "0:09 / 1:00", LEVEL_METER_WIDTH / 2},
      {65, 3725, 1.0F, "1:05 / 62:05", LEVEL_METER_WIDTH},
      {1, 2, 2.0F, "0:01 / 0:02", LEVEL_METER_WIDTH},
      {1, 2, -1.0F, "0:01 / 0:02", 0},
      {1, 2, NAN, "0:01 / 0:02", 0},
      {1, 2, 0.5F / LEVEL_METER_WIDTH - 0.001F, "0:01 / 0:02", 0},
      {1, 2, 0.5F / LEVEL_METER_WIDTH + 0.001F, "0:01 / 0:02", 1},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(plain(c.heard_seconds, c.total_seconds, c.level), c.times + "  " + meter(c.filled))
        << c.heard_seconds << " " << c.level;
  }
}

TEST(StatusTextTest, ShowsThePlaceTheStateAndTheKeys) {
  const StatusPlace place{.index = 3, .count = 12, .name = "SONG.KVS"};
  playback::PlaybackState state = at(67, 185, 0.0F);
  EXPECT_EQ(status_text(place, state, false), "[3/12] SONG.KVS  1:07 / 3:05  " + meter(0));
  state.paused = true;
  state.muted = true;
  state.gain_db = -6;
  EXPECT_EQ(status_text(place, state, false),
            "[3/12] SONG.KVS  1:07 / 3:05  paused  muted  -6 dB  " + meter(0));
  // A fresh state drops paused and muted. With help asked for, the keys take the meter's place.
  state = at(67, 185);
  state.gain_db = 4;
  state.note = "no seek";
  EXPECT_EQ(status_text(place, state, true),
            "[3/12] SONG.KVS  1:07 / 3:05  +4 dB  no seek  " + std::string(KEYS_HELP));
}

// Everything the status line writes, read back from a memory stream.
class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(out_ = open_memstream(&buffer_, &size_), nullptr); }
  void TearDown() override {
    // The stream is closed before its buffer is freed, since closing still flushes into the buffer
    // and may move it.
    fclose(out_);
    free(buffer_);
  }
  std::string written() {
    // buffer_ and size_ are up to date only after a flush, and a later write may move the buffer,
    // hence the copy.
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
  const std::string first = drawn(plain(1, 10, 0.0F));
  const std::string second = drawn(plain(2, 10, 1.0F));

  line.update(start, at(1, 10, 0.0F));
  EXPECT_EQ(written(), first);
  // One millisecond short of the interval and still within second 1, so neither reason to redraw
  // holds.
  line.update(start + STATUS_REDRAW_INTERVAL - milliseconds(1), at(1.5, 10, 1.0F));
  EXPECT_EQ(written(), first);
  line.update(start + STATUS_REDRAW_INTERVAL, at(2, 10, 1.0F));
  EXPECT_EQ(written(), first + second);
  line.erase();
  EXPECT_EQ(written(), first + second + "\r\033[K");
  // The line is already gone, so a second erase adds no bytes.
  line.erase();
  EXPECT_EQ(written(), first + second + "\r\033[K");
}

TEST_F(StatusLineTest, ANewSecondHeardIsDrawnAtOnce) {
  StatusLine line(out_, true);
  const StatusLine::TimePoint start{};
  line.update(start, at(1.9, 10));
  const std::string first = written();
  // After 5 ms the interval has not passed; the step from 0:01 to 0:02 alone causes the drawing.
  line.update(start + milliseconds(5), at(2.0, 10));
  EXPECT_EQ(written(), first + drawn(plain(2.0, 10, 0.0F)));
}

TEST_F(StatusLineTest, DisabledWritesNothing) {
  StatusLine line(out_, false);
  line.update({}, at(1, 10, 0.5F));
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
  // The stream gets a duplicate descriptor, so that fclose leaves pty.slave open for its owner.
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
  const StatusPlace place{.index = 3, .count = 12, .name = "A_LONG_NAME.KVS"};
  const std::string times = "1:05 / 62:05";
  const std::string whole = "[3/12] A_LONG_NAME.KVS  " + times + "  " + meter(6);
  const struct {
    size_t columns;
    std::string text;
  } cases[] = {
      {80, whole},
      {whole.size(), whole},
      {whole.size() - 1, "[3/12] A_LONG_NAME.KVS  " + times},
      {30, "[3/12] A_LONG_NA  " + times},
      {23, "[3/12] A_  " + times},
      {22, "[3/12] " + times},
      {20, "[3/12] 1:05 / 62:05"},
      {5, "[3/12"},
      {0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(place, at(65, 3725, 0.5F), false, c.columns), c.text) << c.columns;
  }
}

TEST_F(StatusLineTest, MeterShowsThePeakSinceTheLastDrawing) {
  StatusLine line(out_, true);
  const StatusLine::TimePoint start{};
  line.update(start, at(1, 10, 0.2F));
  const std::string first = written();
  // Levels between two drawings, each of one slice of the sound.
  line.update(start + milliseconds(10), at(1, 10, 0.9F));
  line.update(start + milliseconds(20), at(1, 10, 0.1F));
  // The state's own level is 0 here, so the 0.9 in the drawing can come only from the update that
  // was not drawn.
  line.update(start + STATUS_REDRAW_INTERVAL, at(2, 10, 0.0F));
  EXPECT_EQ(written(), first + drawn(plain(2, 10, 0.9F)));
  // The next drawing starts from its own slices.
  line.update(start + 2 * STATUS_REDRAW_INTERVAL, at(3, 10, 0.3F));
  EXPECT_EQ(written(), first + drawn(plain(2, 10, 0.9F)) + drawn(plain(3, 10, 0.3F)));
}

TEST(StatusLineOnTerminalTest, StaysOneColumnNarrowerThanTheTerminalAsItIsResized) {
  testing::Pty pty;
  ASSERT_TRUE(pty.ok);
  std::FILE* out = fdopen(dup(pty.slave), "w");
  ASSERT_NE(out, nullptr);
  StatusLine line(out, true);
  StatusLine::TimePoint now{};
  // Help that began this long ago has just run out at the first update, so the meter is expected
  // and not the keys.
  line.show_help(now - HELP_SHOWN_FOR);
  size_t last_width = 0;
  for (const unsigned short columns : {80, 30, 20, 12}) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &size), 0);
    line.update(now, at(65, 3725, 1.0F));
    // The second heard stays at 65, so the next width is drawn only because a full interval has
    // passed.
    now += STATUS_REDRAW_INTERVAL;
    char buffer[512];
    const ssize_t count = read(pty.master, buffer, sizeof buffer);
    ASSERT_GT(count, 0);
    const std::string text(buffer, size_t(count));
    const std::string expected = plain(65, 3725, 1.0F, columns - 1u);
    // A narrower terminal rewraps the old, longer line: from its first row
    // on, everything is cleared before the line is drawn whole again.
    std::string start = "\r";
    if (last_width > columns) {
      // Rows the old line now covers, rounded up: 34 characters on 30 columns give (34 + 29) / 30
      // = 2, so the cursor goes up one row. A line exactly as wide as the terminal does not wrap
      // and needs none of this.
      const size_t rows = (last_width + columns - 1) / columns;
      if (rows > 1) start += "\033[" + std::to_string(rows - 1) + "A";
      start += "\033[J";
    }
    EXPECT_EQ(text, start + expected + "\033[K") << columns;
    EXPECT_LE(expected.size(), columns - 1u);
    last_width = expected.size();
  }
  std::fclose(out);
}

}  // namespace
}  // namespace korvus::host
