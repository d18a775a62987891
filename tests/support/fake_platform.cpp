/*
 * Stands in for the ports, DOS and the runtime in memory. Port accesses and DOS calls first pass
 * through count_call, whose running number decides when a scheduled hook fires; opening, closing
 * and allocating do not count. A wait runs the keys due and then the timer through vectors_, so an
 * interrupt is a plain nested call into the handler installed at that moment.
 */
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace korvus::testing {

std::string to_string(const PortAccess& access) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %04X %02X",
                access.kind == PortAccess::Kind::in ? "in" : "out", access.port, access.value);
  return text;
}

namespace {
void ignore_interrupt(void*) {}
}  // namespace

// The BIOS keyboard handler: a press puts its character into the buffer.
void FakePlatform::bios_keyboard(void* context) {
  auto& platform = *static_cast<FakePlatform*>(context);
  if (platform.pending_press_) platform.keyboard_buffer.push_back(*platform.pending_press_);
  // Used up here, so the interrupt for the release adds no second character.
  platform.pending_press_.reset();
}

FakePlatform::FakePlatform() {
  // Until the system hooks them, the timer vector only returns, as the BIOS
  // handler would after its end of interrupt.
  vectors_[TIMER_VECTOR] = {&ignore_interrupt, nullptr};
  // The context is this object, so a copied platform's handler would still fill the original's
  // buffer.
  vectors_[KEYBOARD_VECTOR] = {&FakePlatform::bios_keyboard, this};
}

void FakePlatform::count_call() {
  ++calls;
  auto [first, last] = call_hooks_.equal_range(calls);
  // Copied out and erased before running, because a hook may access ports or schedule more hooks
  // and so re-enter this map. A hook at call 5 that writes a port makes call 6, recorded ahead of
  // access 5.
  std::vector<std::function<void()>> due;
  for (auto it = first; it != last; ++it) due.push_back(it->second);
  call_hooks_.erase(first, last);
  for (auto& hook : due) hook();
}

uint8_t FakePlatform::in(Port port) {
  count_call();
  uint8_t value = default_read_value;
  auto script = scripted_reads_.find(port);
  if (script != scripted_reads_.end() && !script->second.empty()) {
    value = script->second.front();
    script->second.pop_front();
  }
  accesses.push_back(in_access(port, value));
  interrupts_at_access.push_back(interrupts_enabled_);
  return value;
}

void FakePlatform::out(Port port, uint8_t value) {
  count_call();
  accesses.push_back(out_access(port, value));
  interrupts_at_access.push_back(interrupts_enabled_);
}

void FakePlatform::raise_interrupt(uint8_t number) {
  // Puts back the flag as it was, whatever the handler did to it, as a return from interrupt does.
  const bool were_enabled = interrupts_enabled_;
  interrupts_enabled_ = false;
  vectors_[number].call();
  interrupts_enabled_ = were_enabled;
}

void FakePlatform::key_press(uint8_t character) {
  pending_press_ = character;
  raise_interrupt(KEYBOARD_VECTOR);
  // A hooked handler may not have chained to the BIOS one; a press left pending would then appear
  // at the release.
  pending_press_.reset();
}

void FakePlatform::key_release() { raise_interrupt(KEYBOARD_VECTOR); }

void FakePlatform::wait_for_interrupt() {
  ++waits;
  // With a limit of 3, the fourth wait throws.
  if (waits > wait_limit) {
    ADD_FAILURE() << "the system waited more than " << wait_limit << " times";
    throw std::runtime_error("wait limit");
  }
  auto [first, last] = key_presses_.equal_range(waits);
  std::vector<uint8_t> keys;
  for (auto it = first; it != last; ++it) keys.push_back(it->second);
  key_presses_.erase(first, last);
  for (uint8_t key : keys) {
    key_press(key);
    key_release();
  }
  if (interrupts_enabled_) raise_interrupt(TIMER_VECTOR);
}

InterruptVector FakePlatform::get_vector(uint8_t number) {
  count_call();
  return vectors_[number];
}

void FakePlatform::set_vector(uint8_t number, InterruptVector vector) {
  count_call();
  vectors_[number] = vector;
}

FakeFile* FakePlatform::file_for(FileHandle handle) {
  auto name = handles_.find(handle);
  if (name == handles_.end()) return nullptr;
  // Handles map to names, so a file replaced by add_file is seen through old handles, as not open.
  return &files[name->second];
}

DosRead FakePlatform::read(FileHandle handle, uint8_t* destination, uint16_t count) {
  count_call();
  FakeFile* file = file_for(handle);
  if (file == nullptr || !file->open) return {.carry = true, .bytes_read = 0};
  ++file->reads_made;
  file->read_counts.push_back(count);
  // Runs before the checks below, so the callback can still make this very read fail.
  if (file->before_read) file->before_read(file->reads_made);
  if (file->reads_made == file->failing_read) return {.carry = true, .bytes_read = 0};
  // With 10 bytes, position 8 and count 4, take is 2; at the end it is 0 with carry clear, which
  // is how DOS reports end of file.
  size_t take = std::min<size_t>(count, file->bytes.size() - file->read_position);
  // The byte held back stays unread and comes with the next read.
  if (file->reads_made == file->short_read && take > 0) --take;
  std::memcpy(destination, file->bytes.data() + file->read_position, take);
  file->read_position += take;
  return {.carry = false, .bytes_read = static_cast<uint16_t>(take)};
}

uint8_t FakePlatform::direct_console_input() {
  count_call();
  if (keyboard_buffer.empty()) return 0;
  const uint8_t character = keyboard_buffer.front();
  keyboard_buffer.pop_front();
  return character;
}

FileHandle FakePlatform::open_file(const char* name) {
  opened_names.emplace_back(name);
  auto file = files.find(name);
  if (file == files.end()) return NO_FILE;
  file->second.open = true;
  // The position belongs to the file, not the handle, so opening rewinds it for every handle;
  // reads_made runs on.
  file->second.read_position = 0;
  const FileHandle handle = next_handle_++;
  handles_[handle] = name;
  return handle;
}

void FakePlatform::close_file(FileHandle handle) {
  if (FakeFile* file = file_for(handle)) file->open = false;
  handles_.erase(handle);
}

int64_t FakePlatform::file_length(FileHandle handle) {
  FakeFile* file = file_for(handle);
  return file == nullptr ? -1 : static_cast<int64_t>(file->bytes.size());
}

uint8_t* FakePlatform::allocate(uint32_t size) {
  if (allocation_fails) return nullptr;
  ++live_blocks;
  return new uint8_t[size]();
}

void FakePlatform::release(uint8_t* block) {
  --live_blocks;
  delete[] block;
}

FakeFile& FakePlatform::add_file(const std::string& name, std::vector<uint8_t> bytes) {
  FakeFile& file = files[name];
  // Assigned in place: map references stay valid, so a test can keep the result while adding other
  // files.
  file = FakeFile{};
  file.bytes = std::move(bytes);
  return file;
}

void FakePlatform::script_reads(Port port, std::vector<uint8_t> values) {
  auto& queue = scripted_reads_[port];
  queue.insert(queue.end(), values.begin(), values.end());
}

void FakePlatform::at_call(uint64_t call, std::function<void()> handler) {
  call_hooks_.emplace(call, std::move(handler));
}

void FakePlatform::press_key_at_wait(uint64_t wait, uint8_t character) {
  key_presses_.emplace(wait, character);
}

}  // namespace korvus::testing
