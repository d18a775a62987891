// A fixed ring of samples between one writer thread and one reader thread
// (the run and the audio device's callback), without locks: each side owns
// its own count, and reads the other's with acquire ordering.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace korvus::output {

class SampleRing {
 public:
  explicit SampleRing(size_t capacity) : samples_(std::max<size_t>(1, capacity)) {}

  size_t capacity() const { return samples_.size(); }
  // The samples written and not yet read. Exact on either side's thread for
  // what that side did; the other side's progress may be newer.
  size_t size() const {
    return size_t(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
  }
  // Samples written since construction.
  uint64_t written_total() const { return written_.load(std::memory_order_acquire); }
  // Samples read since construction.
  uint64_t read_total() const { return read_.load(std::memory_order_acquire); }

  // Writer: stores as many of the samples as there is room for; returns how many.
  size_t write(std::span<const int16_t> from) {
    const uint64_t written = written_.load(std::memory_order_relaxed);
    const uint64_t read = read_.load(std::memory_order_acquire);
    const size_t count = std::min(from.size(), capacity() - size_t(written - read));
    copy_in(written, from.first(count));
    written_.store(written + count, std::memory_order_release);
    return count;
  }

  // Drops every sample written so far, as if read. Only while the reader
  // cannot run (the caller holds what the reader's calls hold).
  void discard_all() {
    read_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
  }

  // Reader: fills `into` from the oldest samples; returns how many there were.
  size_t read(std::span<int16_t> into) {
    const uint64_t read = read_.load(std::memory_order_relaxed);
    const uint64_t written = written_.load(std::memory_order_acquire);
    const size_t count = std::min(into.size(), size_t(written - read));
    copy_out(read, into.first(count));
    read_.store(read + count, std::memory_order_release);
    return count;
  }

 private:
  void copy_in(uint64_t at, std::span<const int16_t> from) {
    const size_t start = size_t(at % capacity());
    const size_t first = std::min(from.size(), capacity() - start);
    std::copy_n(from.begin(), first, samples_.begin() + ptrdiff_t(start));
    std::copy(from.begin() + ptrdiff_t(first), from.end(), samples_.begin());
  }
  void copy_out(uint64_t at, std::span<int16_t> into) const {
    const size_t start = size_t(at % capacity());
    const size_t first = std::min(into.size(), capacity() - start);
    std::copy_n(samples_.begin() + ptrdiff_t(start), first, into.begin());
    std::copy_n(samples_.begin(), into.size() - first, into.begin() + ptrdiff_t(first));
  }

  std::vector<int16_t> samples_;
  std::atomic<uint64_t> written_ = 0;
  std::atomic<uint64_t> read_ = 0;
};

}  // namespace korvus::output
