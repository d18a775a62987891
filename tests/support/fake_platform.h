// A test double for the whole platform: it records every port access,
// answers port reads from a script, holds files in memory (with reads that
// fail or come up short), and raises interrupts at chosen calls or waits.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/hardware.h"

namespace korvus::testing {

struct PortAccess {
  enum class Kind : uint8_t { in, out };
  Kind kind = Kind::out;
  Port port = 0;
  uint8_t value = 0;
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

inline PortAccess out_access(Port port, uint8_t value) {
  return {PortAccess::Kind::out, port, value};
}
inline PortAccess in_access(Port port, uint8_t value) {
  return {PortAccess::Kind::in, port, value};
}

std::string to_string(const PortAccess& access);

struct FakeFile {
  std::vector<uint8_t> bytes;
  size_t read_position = 0;
  // The read call (counted from 1) that fails with carry set, and the one
  // that delivers fewer bytes than asked; 0 for none.
  int failing_read = 0;
  int short_read = 0;
  int reads_made = 0;
  // The count asked for by every read call, in order.
  std::vector<uint16_t> read_counts;
  // Runs before read call number (from 1) is served, as an interrupt that
  // comes while the system waits for the file would.
  std::function<void(int read_number)> before_read;
  bool open = false;
};

class FakePlatform : public Hardware, public DosServices, public Runtime {
 public:
  FakePlatform();

  // Hardware
  uint8_t in(Port port) override;
  void out(Port port, uint8_t value) override;
  void disable_interrupts() override { interrupts_enabled_ = false; }
  void enable_interrupts() override { interrupts_enabled_ = true; }
  bool interrupts_enabled() const override { return interrupts_enabled_; }
  void restore_interrupts(bool enabled) override { interrupts_enabled_ = enabled; }
  uint16_t bios_tick_count() const override { return bios_tick_count_; }
  void set_bios_tick_count(uint16_t count) override { bios_tick_count_ = count; }
  bool push_sp_keeps_value() override { return is_286_or_later; }
  // Each wait is one timer tick: vector 8 runs when interrupts are enabled,
  // after any key scheduled for this wait has run vector 9.
  void wait_for_interrupt() override;

  // DosServices
  InterruptVector get_vector(uint8_t number) override;
  void set_vector(uint8_t number, InterruptVector vector) override;
  DosRead read(FileHandle handle, uint8_t* destination, uint16_t count) override;
  uint8_t direct_console_input() override;

  // Runtime
  void print(std::string_view text) override { console += text; }
  void clear_screen() override { ++screen_clears; }
  FileHandle open_file(const char* name) override;
  void close_file(FileHandle handle) override;
  int64_t file_length(FileHandle handle) override;
  uint8_t* allocate(uint32_t size) override;
  void release(uint8_t* block) override;

  // Test controls.
  FakeFile& add_file(const std::string& name, std::vector<uint8_t> bytes);
  // Port reads of port return these bytes in turn, then default_read_value.
  void script_reads(Port port, std::vector<uint8_t> values);
  // Runs handler just before the platform call numbered call (from 1; every
  // port access and every DOS call counts).
  void at_call(uint64_t call, std::function<void()> handler);
  // At wait number wait (from 1), a key is pressed and released: vector 9
  // runs for each, and the original vector 9 puts the character into the
  // keyboard buffer on the press.
  void press_key_at_wait(uint64_t wait, uint8_t character);
  // Runs vector number as an interrupt now, with interrupts disabled.
  void raise_interrupt(uint8_t number);
  // One keyboard interrupt for a press (the original vector 9 puts the
  // character into the buffer) and one for a release.
  void key_press(uint8_t character);
  void key_release();

  std::vector<PortAccess> accesses;
  // The interrupt flag at each of the accesses above.
  std::vector<bool> interrupts_at_access;
  std::string console;
  int screen_clears = 0;
  std::map<std::string, FakeFile> files;
  std::vector<std::string> opened_names;
  bool is_286_or_later = true;
  bool allocation_fails = false;
  int live_blocks = 0;
  uint8_t default_read_value = 0xFF;
  uint64_t calls = 0;
  uint64_t waits = 0;
  // Waits beyond this many end the test with a failure instead of a hang.
  uint64_t wait_limit = 50'000'000;
  std::deque<uint8_t> keyboard_buffer;

 private:
  static void bios_keyboard(void* context);
  void count_call();
  FakeFile* file_for(FileHandle handle);

  bool interrupts_enabled_ = true;
  uint16_t bios_tick_count_ = 0;
  std::map<uint8_t, InterruptVector> vectors_;
  std::map<Port, std::deque<uint8_t>> scripted_reads_;
  std::multimap<uint64_t, std::function<void()>> call_hooks_;
  std::multimap<uint64_t, uint8_t> key_presses_;
  std::map<FileHandle, std::string> handles_;
  FileHandle next_handle_ = 5;
  std::optional<uint8_t> pending_press_;
};

}  // namespace korvus::testing
