/*
 * Sorts the terminal's keys between korvus's own controls and the player. between_batches holds
 * the Playback, so it lets act carry out seeks, pauses and the like, and queues what act does not
 * claim in for_player_. poll_key hands that queue out first, in order, before it reads the
 * terminal; having no Playback, it leaves other keys in waiting_ for the next between_batches.
 */
#include "host/player_controls.h"

namespace korvus::host {

namespace {

// The player is handed ESC for both keys, so it does not see 'q'.
bool stops(const TerminalKey& key) { return key.character == pc::KEY_ESC || key.character == 'q'; }

}  // namespace

std::optional<uint8_t> PlayerControls::poll_key() {
  if (!for_player_.empty()) {
    const uint8_t key = for_player_.front();
    for_player_.pop_front();
    return key;
  }
  // A stop goes at once; the other keys wait for the next batch, or, in
  // the last sound's drain, go unused.
  while (const std::optional<TerminalKey> key = terminal_.poll_terminal_key()) {
    if (stops(*key)) return pc::KEY_ESC;
    waiting_.push_back(*key);
  }
  return std::nullopt;
}

void PlayerControls::between_batches(playback::Playback& playback) {
  const auto take = [&](const TerminalKey& key) {
    if (stops(key)) {
      for_player_.push_back(pc::KEY_ESC);
    } else if (!act(key, playback)) {
      for_player_.push_back(key.character);
    }
  };
  // Keys that poll_key set aside were typed earlier, so they go before the terminal is read again;
  // this keeps the typed order.
  while (!waiting_.empty()) {
    const TerminalKey key = waiting_.front();
    waiting_.pop_front();
    take(key);
  }
  while (const std::optional<TerminalKey> key = terminal_.poll_terminal_key()) take(*key);
}

bool PlayerControls::act(const TerminalKey& key, playback::Playback& playback) {
  // A named key is settled here, and its character is looked at only when named is none.
  switch (key.named) {
    case NamedKey::right:
      playback.seek_by(SHORT_SEEK_SECONDS);
      return true;
    case NamedKey::left:
      playback.seek_by(-SHORT_SEEK_SECONDS);
      return true;
    case NamedKey::up:
      playback.seek_by(LONG_SEEK_SECONDS);
      return true;
    case NamedKey::down:
      playback.seek_by(-LONG_SEEK_SECONDS);
      return true;
    case NamedKey::none:
      break;
  }
  switch (key.character) {
    case ' ':
      playback.set_paused(!playback.state().paused);
      return true;
    case 'n':
    case '\n':
    case '\r':
      playback.next_file();
      return true;
    case 'p':
      playback.previous_file(has_previous_);
      return true;
    case '9':
      playback.change_gain(-playback::GAIN_STEP_DB);
      return true;
    case '0':
      playback.change_gain(playback::GAIN_STEP_DB);
      return true;
    case 'm':
      playback.set_muted(!playback.state().muted);
      return true;
    case '?':
      status_.show_help();
      return true;
    default:
      // False makes between_batches pass the character on to the player.
      return false;
  }
}

}  // namespace korvus::host
