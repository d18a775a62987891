// The keys that the host hands to the virtual keyboard.
#pragma once

#include <cstdint>
#include <optional>

namespace korvus::pc {

// A key from the host: ESC alone is 1Bh; other keys carry their character.
// Keys without a character (arrows, function keys) come as KEY_NO_CHARACTER.
inline constexpr uint8_t KEY_ESC = 0x1B;
inline constexpr uint8_t KEY_NO_CHARACTER = 0x00;

class KeySource {
 public:
  virtual ~KeySource() = default;
  // A key pressed since the last poll, without waiting.
  virtual std::optional<uint8_t> poll_key() = 0;
};

}  // namespace korvus::pc
