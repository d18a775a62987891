#include "host/terminal_keys.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace korvus::host {

namespace {

constexpr uint8_t CSI_INTRODUCER = '[';
constexpr uint8_t SS3_INTRODUCER = 'O';

// Parameter and intermediate bytes of a sequence, then its final byte.
constexpr bool is_sequence_middle(uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
constexpr bool is_sequence_final(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// Enough for a paste of a few keys; the rest waits in the terminal.
constexpr size_t READ_CHUNK_BYTES = 64;

// The arrow keys' final bytes, after "ESC [" (with any parameters) or "ESC O".
NamedKey arrow_of(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return NamedKey::up;
    case 'B':
      return NamedKey::down;
    case 'C':
      return NamedKey::right;
    case 'D':
      return NamedKey::left;
    default:
      return NamedKey::none;
  }
}

}  // namespace

void KeyParser::push(uint8_t byte) {
  switch (state_) {
    case State::ground:
      push_ground(byte);
      break;
    case State::escape:
      push_escape(byte);
      break;
    default:
      push_sequence(byte);
      break;
  }
}

std::optional<TerminalKey> KeyParser::take_key() {
  if (keys_.empty()) return std::nullopt;
  const TerminalKey key = keys_.front();
  keys_.pop_front();
  return key;
}

std::optional<uint8_t> KeyParser::take() {
  const std::optional<TerminalKey> key = take_key();
  if (!key) return std::nullopt;
  return key->character;
}

void KeyParser::expire() {
  if (state_ == State::ground) return;
  emit(state_ == State::escape ? pc::KEY_ESC : pc::KEY_NO_CHARACTER);
  state_ = State::ground;
}

void KeyParser::push_ground(uint8_t byte) {
  if (byte == pc::KEY_ESC) {
    state_ = State::escape;
  } else {
    emit(byte);
  }
}

void KeyParser::push_escape(uint8_t byte) {
  if (byte == CSI_INTRODUCER) {
    state_ = State::csi_first;
  } else if (byte == SS3_INTRODUCER) {
    state_ = State::ss3;
  } else {
    // Alt with a key: the terminal sends ESC and the key's byte at once,
    // one key without a character. An ESC alone is told by the wait after
    // it (expire()).
    emit(pc::KEY_NO_CHARACTER);
    state_ = State::ground;
  }
}

void KeyParser::push_sequence(uint8_t byte) {
  // The Linux console sends F1 to F5 as ESC [ [ and one letter.
  if (state_ == State::csi_first && byte == CSI_INTRODUCER) {
    state_ = State::linux_function;
    return;
  }
  if (state_ != State::linux_function && is_sequence_middle(byte)) {
    if (state_ == State::csi_first) state_ = State::csi;
    return;
  }
  emit(pc::KEY_NO_CHARACTER, state_ == State::linux_function ? NamedKey::none : arrow_of(byte));
  state_ = State::ground;
  // A byte that cannot end a sequence cuts it off and is read anew.
  if (!is_sequence_final(byte)) push_ground(byte);
}

TerminalKeys::TerminalKeys(int fd, std::function<bool()> stop_requested, HostClock clock)
    : fd_(fd),
      escape_timer_fd_(fd >= 0 ? timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC) : -1),
      stop_requested_(std::move(stop_requested)),
      clock_(std::move(clock)) {}

TerminalKeys::~TerminalKeys() {
  if (escape_timer_fd_ >= 0) close(escape_timer_fd_);
}

std::vector<int> TerminalKeys::wake_fds() const {
  std::vector<int> fds;
  if (fd_ >= 0) fds.push_back(fd_);
  if (escape_timer_fd_ >= 0) fds.push_back(escape_timer_fd_);
  return fds;
}

std::optional<uint8_t> TerminalKeys::poll_key() {
  const std::optional<TerminalKey> key = poll_terminal_key();
  if (!key) return std::nullopt;
  return key->character;
}

std::optional<TerminalKey> TerminalKeys::poll_terminal_key() {
  if (const auto key = stop_key()) return TerminalKey{.character = *key};
  if (const auto key = parser_.take_key()) return key;
  if (read_available()) {
    last_byte_ = clock_();
    set_escape_timer(parser_.incomplete());
    if (const auto key = parser_.take_key()) return key;
  }
  if (parser_.incomplete() && clock_() - last_byte_ >= LONE_ESCAPE_WAIT) {
    set_escape_timer(false);
    parser_.expire();
    return parser_.take_key();
  }
  return std::nullopt;
}

void TerminalKeys::set_escape_timer(bool armed) {
  if (escape_timer_fd_ < 0) return;
  itimerspec when{};
  if (armed) {
    when.it_value.tv_nsec = std::chrono::nanoseconds(LONE_ESCAPE_WAIT).count();
  } else {
    // Disarmed, and a run-out already pending is taken away.
    uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t got = read(escape_timer_fd_, &expirations, sizeof expirations);
  }
  timerfd_settime(escape_timer_fd_, 0, &when, nullptr);
}

std::optional<uint8_t> TerminalKeys::stop_key() {
  if (!stop_requested_ || !stop_requested_()) return std::nullopt;
  const auto now = clock_();
  if (last_stop_key_ && now - *last_stop_key_ < STOP_RESEND_INTERVAL) return std::nullopt;
  last_stop_key_ = now;
  return pc::KEY_ESC;
}

bool TerminalKeys::read_available() {
  if (fd_ < 0) return false;
  pollfd request{.fd = fd_, .events = POLLIN, .revents = 0};
  if (poll(&request, 1, 0) <= 0) return false;
  if ((request.revents & POLLNVAL) != 0) {
    fd_ = -1;
    return false;
  }
  std::array<uint8_t, READ_CHUNK_BYTES> bytes{};
  const ssize_t count = read(fd_, bytes.data(), bytes.size());
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (count <= 0) {
    // The input has ended or the terminal has hung up: stop reading it.
    fd_ = -1;
    return false;
  }
  for (ssize_t i = 0; i < count; ++i) parser_.push(bytes[static_cast<size_t>(i)]);
  return true;
}

}  // namespace korvus::host
