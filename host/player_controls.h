// The keys of a live run, read by the host before anything reaches the
// virtual keyboard: Space pauses, the arrows seek, n and Enter go to the
// next file and p to the previous, 9 and 0 change the host's volume and m
// mutes it, ? shows the keys again. ESC and q stop the player as ESC does;
// the player acts on no other key, so the keys the host takes change
// nothing it does, and those it does not take reach it as before.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "host/status_line.h"
#include "host/terminal_keys.h"
#include "pc/key_source.h"
#include "playback/playback.h"

namespace korvus::host {

inline constexpr double SHORT_SEEK_SECONDS = 5;
inline constexpr double LONG_SEEK_SECONDS = 60;

class PlayerControls final : public pc::KeySource, public playback::PlaybackEvents {
 public:
  // has_previous: a file of the playlist comes before this one.
  PlayerControls(TerminalKeys& terminal, StatusLine& status, bool has_previous)
      : terminal_(terminal), status_(status), has_previous_(has_previous) {}

  // The keys for the virtual keyboard: ESC (from ESC, q or a stop signal)
  // and the keys the host does not take.
  std::optional<uint8_t> poll_key() override;
  // Reads the keys that came and acts on them.
  void between_batches(playback::Playback& playback) override;

 private:
  // Acts on a key the host takes; false for one it leaves to the player.
  bool act(const TerminalKey& key, playback::Playback& playback);

  TerminalKeys& terminal_;
  StatusLine& status_;
  bool has_previous_;
  std::deque<uint8_t> for_player_;
  std::deque<TerminalKey> waiting_;  // read outside a batch
};

}  // namespace korvus::host
