#include "output/write_behind_sink.h"

#include <utility>

namespace korvus::output {

namespace {

// Blocks of about a second at the common rates: few hand-overs, little
// memory. A thread that has had to wait is woken for half of them.
constexpr size_t BLOCK_SAMPLES = 1 << 16;
constexpr size_t BLOCKS_AHEAD = 8;
constexpr size_t BLOCKS_A_WAKE_UP = 4;

}  // namespace

WriteBehindSink::WriteBehindSink(audio::SampleSink& target)
    : target_(target), blocks_(BLOCKS_AHEAD, BLOCKS_A_WAKE_UP) {}

WriteBehindSink::~WriteBehindSink() { finish(); }

void WriteBehindSink::start() {
  if (thread_.joinable()) return;
  filling_.reserve(BLOCK_SAMPLES);
  thread_ = std::thread([this] { write_blocks(); });
}

bool WriteBehindSink::write(std::span<const int16_t> samples) {
  if (!thread_.joinable()) {
    if (!failed_ && !target_.write(samples)) failed_ = true;
    return !failed_;
  }
  if (failed_) return false;
  filling_.insert(filling_.end(), samples.begin(), samples.end());
  if (filling_.size() >= BLOCK_SAMPLES) hand_over();
  return true;
}

bool WriteBehindSink::finish() {
  if (thread_.joinable()) {
    hand_over();
    blocks_.close();
    thread_.join();
  }
  return !failed_;
}

void WriteBehindSink::hand_over() {
  if (filling_.empty()) return;
  filling_ = blocks_.push(std::move(filling_));
  filling_.clear();
  filling_.reserve(BLOCK_SAMPLES);
}

void WriteBehindSink::write_blocks() {
  while (std::optional<std::vector<int16_t>> block = blocks_.pop()) {
    if (!failed_ && !target_.write(*block)) failed_ = true;
    blocks_.give_back(std::move(*block));
  }
}

}  // namespace korvus::output
