// The DOS services and runtime facilities that the player calls. The virtual
// PC provides the DOS side on host files; the host provides the runtime.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvus {

using InterruptHandler = void (*)(void* context);

// An interrupt vector holds a handler value: a function and its context.
struct InterruptVector {
  InterruptHandler handler = nullptr;
  void* context = nullptr;

  void call() const { handler(context); }
  friend bool operator==(const InterruptVector&, const InterruptVector&) = default;
};

inline constexpr uint8_t TIMER_VECTOR = 0x08;
inline constexpr uint8_t KEYBOARD_VECTOR = 0x09;

using FileHandle = int16_t;
inline constexpr FileHandle NO_FILE = -1;

// What read from handle (3Fh) reports: carry set on an error, else the count.
struct DosRead {
  bool carry = false;
  uint16_t bytes_read = 0;
};

class DosServices {
 public:
  virtual ~DosServices() = default;

  // 35h: the vector's current value.
  virtual InterruptVector get_vector(uint8_t number) = 0;
  // 25h: the vector holds the given value afterwards.
  virtual void set_vector(uint8_t number, InterruptVector vector) = 0;
  // 3Fh: reads up to count bytes from the file at its read position.
  virtual DosRead read(FileHandle handle, uint8_t* destination, uint16_t count) = 0;
  // 06h with DL = FFh: one waiting character out of the keyboard buffer, or
  // 00h when none waits.
  virtual uint8_t direct_console_input() = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Console output of already formatted text.
  virtual void print(std::string_view text) = 0;
  virtual void clear_screen() = 0;

  // Opens a file for reading only, untranslated: a handle, or NO_FILE.
  virtual FileHandle open_file(const char* name) = 0;
  virtual void close_file(FileHandle handle) = 0;
  // The length of an open file, leaving its read position unchanged.
  virtual int64_t file_length(FileHandle handle) = 0;

  // One block of size bytes, or nullptr.
  virtual uint8_t* allocate(uint32_t size) = 0;
  virtual void release(uint8_t* block) = 0;
};

}  // namespace korvus
