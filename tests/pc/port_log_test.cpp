/*
 * Checks the text of the port log, which accesses get into it, and that switching it on leaves the
 * emulation as it was. The log goes to a stdio stream held in memory, so a test can compare it as
 * a string. For the last check the same program runs on two fresh boards, one with a log and one
 * without, and everything recorded from the two runs must be equal.
 */
#include "pc/port_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/virtual_pc.h"
#include "tests/pc/board_helpers.h"

namespace korvus::pc {
namespace {

using testing::CapturingSink;
using testing::clocks;
using testing::Recorder;

// A FILE that collects what is written into a string.
class MemoryFile {
 public:
  // The stream keeps the addresses of text_ and size_ and updates them on a flush or a close. Both
  // are declared before file_, or their initialisers would run after this call and overwrite what
  // it stored.
  MemoryFile() : file_(open_memstream(&text_, &size_)) {}
  ~MemoryFile() {
    // The stream is closed before the buffer is freed, since closing can still write to it. The
    // buffer itself is left to the caller to free.
    if (file_ != nullptr) std::fclose(file_);
    std::free(text_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::FILE* get() { return file_; }
  std::string text() {
    // Without the flush, text_ and size_ could lag behind what has been written. A later write may
    // move the buffer, so the text is returned as a copy.
    std::fflush(file_);
    return {text_, size_};
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

TEST(PortLogTest, FormatsClocksPortsBytesAndLines) {
  MemoryFile file;
  PortLog log;
  log.set_file(file.get());
  log.out(clocks(1193224) + 999, 0x42, 0x4E);  // whole clocks, never rounded up
  // This clock count does not fit in 32 bits, so a narrower conversion in the formatting would
  // show.
  log.in(clocks(12345678901), 0x22E, 0xAA);
  log.irq(1999, 1);
  EXPECT_EQ(file.text(), "1193224 out 0042 4E\n12345678901 in 022E AA\n1 irq 1\n");
}

TEST(PortLogTest, LogsTheSystemsAccessesAndEveryInterruptButNotTheBios) {
  MemoryFile file;
  VirtualPc pc;
  pc.set_port_log(file.get());
  Recorder timer(pc);
  const InterruptVector bios_timer = pc.get_vector(TIMER_VECTOR);
  pc.set_vector(TIMER_VECTOR, timer.vector());
  pc.out(0x21, 0xFE);
  pc.out(0x43, 0x16);
  pc.out(0x40, 40);  // loaded on clock 4, so the interrupts come at 44 and 84
  pc.in(0x21);
  pc.out(0x22C, 0xD1);
  pc.wait_for_interrupt();
  pc.wait_for_interrupt();
  pc.set_vector(TIMER_VECTOR, bios_timer);
  pc.wait_for_interrupt();
  // The reload value 40 (28h) spaces the interrupts 40 clocks apart. The one at 124 runs the BIOS
  // handler, so its irq line appears with no port access after it.
  EXPECT_EQ(file.text(),
            "0 out 0021 FE\n"
            "1 out 0043 16\n"
            "3 out 0040 28\n"
            "5 in 0021 FE\n"
            "7 out 022C D1\n"
            "44 irq 0\n"
            "44 out 0020 20\n"
            "84 irq 0\n"
            "84 out 0020 20\n"
            "124 irq 0\n");
}

// A tick handler with some of everything: pulses, DSP status reads and
// writes (values, and the output turned off and on), a key check.
struct Player {
  VirtualPc& pc;
  uint8_t width = 10;
  static void on_tick(void* context) {
    auto& self = *static_cast<Player*>(context);
    // Counter 2 is set to low byte then high byte, so these two writes make one count equal to
    // width.
    self.pc.out(0x42, self.width);
    self.pc.out(0x42, 0);
    self.pc.out(0x22C, 0x10);
    // What the status read returns decides what is written next, so a log that disturbed reads or
    // timing would alter the DAC changes too.
    if (self.pc.in(0x22C) < 0x80) self.pc.out(0x22C, self.width);
    self.pc.out(0x22C, (self.width & 0x30) == 0 ? 0xD3 : 0xD1);
    // Wraps at 256 and runs 10, 73, 2, 17, and so on: varied, but the same in every run. Widths
    // 10, 73 and 2 have bits 4 and 5 clear and turn the output off; 17 (11h) turns it on.
    self.width = static_cast<uint8_t>(self.width * 7 + 3);
    self.pc.out(0x20, 0x20);
  }
};

// Level changes are kept as pairs, so the defaulted comparison covers each time and level.
struct Outcome {
  std::vector<std::pair<timeline::VirtualTime, int>> speaker;
  std::vector<std::pair<timeline::VirtualTime, int>> dac;
  timeline::VirtualTime end = 0;
  uint16_t ticks = 0;
  uint8_t key = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome play(std::FILE* log) {
  VirtualPc pc;
  CapturingSink sink;
  pc.set_device_sink(&sink);
  pc.set_port_log(log);
  Player player{pc, 10};
  pc.set_vector(TIMER_VECTOR, {&Player::on_tick, &player});
  pc.out(0x43, 0x16);
  pc.out(0x40, 0xF0);
  pc.out(0x43, 0xB0);
  // Bits 0 and 1 of 4Bh open the gate of counter 2 and let its output through to the speaker.
  pc.out(0x61, 0x4B);
  pc.out(0x22C, 0xD1);
  // Ticks come every F0h = 240 clocks, so the key arrives early in the 500 waits, while the ticks
  // are running.
  pc.schedule_key(clocks(3000), KEY_ESC);
  for (int wait = 0; wait < 500; ++wait) pc.wait_for_interrupt();
  pc.flush();
  Outcome outcome;
  for (const timeline::LevelChange& change : sink.speaker)
    outcome.speaker.emplace_back(change.time, change.level);
  for (const timeline::LevelChange& change : sink.dac)
    outcome.dac.emplace_back(change.time, change.level);
  outcome.end = pc.now();
  outcome.ticks = pc.bios_tick_count();
  outcome.key = pc.direct_console_input();
  return outcome;
}

TEST(PortLogTest, LoggingChangesNothingElse) {
  MemoryFile file;
  const Outcome logged = play(file.get());
  const Outcome quiet = play(nullptr);
  EXPECT_EQ(logged, quiet);
  // Two runs in which nothing happened would also be equal; the minimum counts rule that out.
  EXPECT_GT(logged.speaker.size(), 500u);
  EXPECT_GT(logged.dac.size(), 200u);
  EXPECT_EQ(logged.key, KEY_ESC);
  EXPECT_GT(file.text().size(), 0u);
}

}  // namespace
}  // namespace korvus::pc
