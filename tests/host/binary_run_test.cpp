// Whole runs of the real binary through the virtual PC, read back through
// the port log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "format/soundfile.h"
#include "tests/host/scratch_run.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

class BinaryRun : public korvus::testing::ScratchRun {
 protected:
  // A log that cannot be opened yields an empty list, not an error; the checks on the parsed log
  // in the tests then fail.
  std::vector<std::string> log_lines(const std::string& name) const {
    std::ifstream log(scratch_ / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
};

struct LogLine {
  uint64_t clock = 0;
  std::string kind;
  unsigned port = 0;
  unsigned value = 0;  // the byte, or the IRQ line
};

// Turns each line into a LogLine, such as "120 out 0042 1F" into clock 120, out, port 42h, value
// 1Fh. A line that fits neither pattern fails the test but is skipped, so parsing goes on; fatal
// ASSERT macros cannot be used in a function that returns a value.
std::vector<LogLine> parse(const std::vector<std::string>& lines) {
  static const std::regex access(R"(^(\d+) (in|out) ([0-9A-F]{4}) ([0-9A-F]{2})$)");
  static const std::regex irq(R"(^(\d+) irq (\d+)$)");
  std::vector<LogLine> parsed;
  for (const std::string& line : lines) {
    std::smatch match;
    LogLine entry;
    if (std::regex_match(line, match, access)) {
      entry = {std::stoull(match[1]), match[2],
               static_cast<unsigned>(std::stoul(match[3], nullptr, 16)),
               static_cast<unsigned>(std::stoul(match[4], nullptr, 16))};
    } else if (std::regex_match(line, match, irq)) {
      entry = {std::stoull(match[1]), "irq", 0, static_cast<unsigned>(std::stoul(match[2]))};
    } else {
      ADD_FAILURE() << "not a port log line: '" << line << "'";
      continue;
    }
    // Entries may share a clock value but must not go back in time.
    if (!parsed.empty()) {
      EXPECT_GE(entry.clock, parsed.back().clock) << line;
    }
    parsed.push_back(entry);
  }
  return parsed;
}

std::vector<uint8_t> varied_payload(size_t bytes) {
  return korvus::testing::varied_payload(bytes, 73, 5);
}

// The scramble start must match the converted file type that both tests write into their
// soundfiles, or the expected widths would be worked out from the wrong start.
std::vector<unsigned> expected_speaker_counts(const std::vector<uint8_t>& payload,
                                              unsigned volume) {
  return korvus::testing::speaker_widths(payload, korvus::SCRAMBLE_START_CONVERTED_SB, volume);
}

TEST_F(BinaryRun, SpeakerTicksCarryTheExpectedPulseWidthsAtTheSampleClock) {
  const std::vector<uint8_t> payload = varied_payload(2000);
  write_file("MUSIC.kvs", korvus::testing::soundfile(80, korvus::SF_CONVERTED_SB, payload));

  ASSERT_EQ(run("--output=music.wav --port-log=ports.txt MUSIC V5"), 0) << err();

  // Per tick while the gate is open: irq 0, then 42h width and 00h (or no
  // pulse), then the end of interrupt. Each tick's width, 0 for none.
  const std::vector<LogLine> log = parse(log_lines("ports.txt"));
  std::vector<unsigned> widths;
  std::vector<uint64_t> tick_clocks;
  bool pulse_mode = false;
  for (size_t i = 0; i < log.size(); ++i) {
    // Port 43h takes the timer's mode bytes, whose top two bits pick the channel. 80h there is
    // channel 2, the speaker's; B0h sets it to count down once, loaded low byte then high byte.
    // Mode bytes for other channels leave the flag as it is.
    if (log[i].kind == "out" && log[i].port == 0x43 && (log[i].value & 0xC0) == 0x80) {
      pulse_mode = log[i].value == 0xB0;
    }
    if (!pulse_mode || log[i].kind != "irq" || log[i].value != 0) continue;
    tick_clocks.push_back(log[i].clock);
    // A pulse is loaded low byte first; the width fits in one byte, so the high byte is 0. A tick
    // without a pulse counts as 0 to keep one entry per tick.
    if (log[i + 1].kind == "out" && log[i + 1].port == 0x42) {
      EXPECT_EQ(log[i + 2].port, 0x42u);
      EXPECT_EQ(log[i + 2].value, 0u);
      widths.push_back(log[i + 1].value);
    } else {
      widths.push_back(0);
    }
  }
  // The ticks before the gate opened carry no pulse; drop them.
  const std::vector<unsigned> expected = expected_speaker_counts(payload, 5);
  // Checked first because the subtraction below is unsigned and would wrap. With 8010 ticks and
  // 8000 expected, the comparison would start at index 10.
  ASSERT_GE(widths.size(), expected.size());
  const size_t first_played = widths.size() - expected.size();
  EXPECT_EQ(std::vector<unsigned>(widths.begin() + static_cast<long>(first_played), widths.end()),
            expected);
  for (size_t i = 1; i < tick_clocks.size(); ++i) {
    // Each code lasts two ticks: the divisor is 80, so ticks come 40 clocks apart.
    ASSERT_EQ(tick_clocks[i] - tick_clocks[i - 1], 40u) << "tick " << i;
  }
  // The last tick stops the engine, which puts the speaker port back, and
  // then ends its interrupt.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].port, 0x61u);
  EXPECT_EQ(log[log.size() - 2].value, 0x48u);
  EXPECT_EQ(log.back().port, 0x20u);
  EXPECT_EQ(log.back().value, 0x20u);
  EXPECT_TRUE(fs::exists(scratch_ / "music.wav"));
}

TEST_F(BinaryRun, TheCardGetsOneDirectSamplePerTick) {
  const std::vector<uint8_t> payload = varied_payload(500);
  write_file("MUSIC.kvs", korvus::testing::soundfile(80, korvus::SF_CONVERTED_SB, payload));

  ASSERT_EQ(run("--output=music.wav --port-log=ports.txt MUSIC S"), 0);
  std::ifstream out(scratch_ / "out.txt");
  std::stringstream console;
  console << out.rdbuf();
  EXPECT_NE(
      console.str().find("*** SoundBlaster card detected and initialized ***\n\n"
                         "Building Frequency table (0)...  Data will be converted to 8 bit "
                         "PCM format\n\nPlaying 'MUSIC.kvs' - Play time is 0 mins, 1 secs\n\n"),
      std::string::npos)
      << console.str();

  // 10h, a status read, then the value: the code times 8, one code a tick.
  const std::vector<LogLine> log = parse(log_lines("ports.txt"));
  std::vector<unsigned> samples;
  for (size_t i = 0; i + 2 < log.size(); ++i) {
    // A code of 2 is also sent as 10h, so 10h counts as a command only when a read and a write of
    // 22Ch follow it directly.
    if (log[i].kind == "out" && log[i].port == 0x22C && log[i].value == 0x10 &&
        log[i + 1].kind == "in" && log[i + 1].port == 0x22C && log[i + 2].kind == "out" &&
        log[i + 2].port == 0x22C) {
      samples.push_back(log[i + 2].value);
    }
  }
  std::vector<unsigned> expected;
  // The speaker list holds each code for two ticks and each byte carries two codes, so 500 bytes
  // give 2000 entries; every second one is taken, 1000 samples in all.
  for (size_t i = 0; i < payload.size() * 2 * 2; i += 2) {
    expected.push_back(expected_speaker_counts(payload, 0)[i] * 8);
  }
  EXPECT_EQ(samples, expected);
  ASSERT_GE(log.size(), 2u);
  // D3h is the card's command to turn its speaker output off.
  EXPECT_EQ(log[log.size() - 2].port, 0x22Cu);
  EXPECT_EQ(log[log.size() - 2].value, 0xD3u);
}

}  // namespace
