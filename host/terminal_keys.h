// Keys from the terminal for the virtual keyboard. A terminal sends most
// keys as their character, but arrows and function keys as escape
// sequences that begin with the very byte that ESC sends alone, and Alt with
// a key as ESC and the key; the player stops on ESC, so a sequence must
// become one key without a character.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "pc/key_source.h"

namespace korvus::host {

// The keys without a character that the host acts on.
enum class NamedKey : uint8_t { none, up, down, right, left };

// A key as the terminal sent it: its character (KEY_NO_CHARACTER for the
// keys without one), and which of the named keys it is.
struct TerminalKey {
  uint8_t character = pc::KEY_NO_CHARACTER;
  NamedKey named = NamedKey::none;
};

// Turns terminal bytes into keys, byte by byte, with no I/O and no clock.
class KeyParser {
 public:
  // Takes one byte; the keys it completes become available to take().
  void push(uint8_t byte);
  // The oldest completed key, if any: its character, or the whole key.
  std::optional<uint8_t> take();
  std::optional<TerminalKey> take_key();
  // Whether an ESC or an escape sequence has begun and not yet ended.
  bool incomplete() const { return state_ != State::ground; }
  // Ends what has begun as it stands, when no more of it came in time:
  // an ESC alone is ESC, a cut-off sequence one key without a character.
  void expire();

 private:
  enum class State : uint8_t { ground, escape, csi_first, csi, linux_function, ss3 };

  void push_ground(uint8_t byte);
  void push_escape(uint8_t byte);
  void push_sequence(uint8_t byte);
  void emit(uint8_t key, NamedKey named = NamedKey::none) { keys_.push_back({key, named}); }

  State state_ = State::ground;
  std::deque<TerminalKey> keys_;
};

using HostClock = std::function<std::chrono::steady_clock::time_point()>;

// Terminals write a key's whole sequence at once; a byte that comes this
// much later belongs to a new key, so an ESC before it stood alone. Short,
// because a lone ESC stops the playback only after it.
inline constexpr std::chrono::milliseconds LONE_ESCAPE_WAIT{10};
// The player takes an ESC only while its key handler is hooked; one sent
// earlier waits unseen in the keyboard buffer. A stop by a signal is
// therefore sent again at this interval until the run ends.
inline constexpr std::chrono::milliseconds STOP_RESEND_INTERVAL{100};

class TerminalKeys final : public pc::KeySource {
 public:
  // Reads keys from fd without waiting (-1: no input, for a standard input
  // that is not a terminal). stop_requested tells when a signal asked the
  // run to stop; the stop then comes as ESC, with or without input.
  TerminalKeys(int fd, std::function<bool()> stop_requested,
               HostClock clock = std::chrono::steady_clock::now);
  ~TerminalKeys() override;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  std::optional<uint8_t> poll_key() override;
  // poll_key() with the whole key.
  std::optional<TerminalKey> poll_terminal_key();
  // What a wait for something else should also wake on: the input, and a
  // timer that runs out when a lone ESC is due. Empty without input.
  std::vector<int> wake_fds() const;

 private:
  std::optional<uint8_t> stop_key();
  // Moves the bytes that are there into the parser; false when none came.
  bool read_available();
  // Arms the timer for LONE_ESCAPE_WAIT from now, or disarms it.
  void set_escape_timer(bool armed);

  int fd_ = -1;
  int escape_timer_fd_ = -1;
  std::function<bool()> stop_requested_;
  HostClock clock_;
  KeyParser parser_;
  std::chrono::steady_clock::time_point last_byte_{};
  std::optional<std::chrono::steady_clock::time_point> last_stop_key_;
};

}  // namespace korvus::host
