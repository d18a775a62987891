/*
 * Feeds counting sequences through the ring and compares what comes out with what went in, so a
 * lost, repeated or reordered sample shows as a mismatch. Both calls may move fewer samples than
 * asked and return the number moved, and the loops advance by that number alone. The first two
 * tests run on one thread, the last with one writer and one reader.
 */
#include "output/sample_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace korvus::output {
namespace {

std::vector<int16_t> counting(size_t count, int16_t from) {
  std::vector<int16_t> samples(count);
  std::iota(samples.begin(), samples.end(), from);
  return samples;
}

// Writes and reads of any sizes, wrapping many times, give back every
// sample once and in order, and never more than the ring holds.
TEST(SampleRing, GivesBackWhatWasWrittenInOrderAcrossTheWrap) {
  for (const size_t capacity : {1u, 7u, 64u}) {
    for (const size_t write_size : {1u, 5u, 13u}) {
      for (const size_t read_size : {1u, 4u, 9u}) {
        SampleRing ring(capacity);
        const std::vector<int16_t> input = counting(500, -250);
        std::vector<int16_t> output;
        size_t written = 0;
        while (output.size() < input.size()) {
          // A full ring takes only part of a block, and the rest is offered again on the next
          // turn. With capacity 7, writes of 5 and reads of 4, the fourth write finds 3 samples
          // waiting and places 4 of its 5.
          const size_t count = std::min(write_size, input.size() - written);
          written += ring.write(std::span(input).subspan(written, count));
          ASSERT_LE(ring.size(), capacity);
          // 9999 lies outside the input's range of -250 to 249, so a slot counted as read but
          // never filled would fail the comparison.
          std::vector<int16_t> got(read_size, 9999);
          got.resize(ring.read(got));
          output.insert(output.end(), got.begin(), got.end());
        }
        EXPECT_EQ(output, input) << capacity << " " << write_size << " " << read_size;
        EXPECT_EQ(ring.read_total(), input.size());
        EXPECT_EQ(ring.written_total(), input.size());
      }
    }
  }
}

TEST(SampleRing, FullRingTakesNothingAndEmptyRingGivesNothing) {
  SampleRing ring(4);
  std::vector<int16_t> out(3, 7);
  EXPECT_EQ(ring.read(out), 0u);
  EXPECT_EQ(out, std::vector<int16_t>(3, 7));
  EXPECT_EQ(ring.write(counting(6, 1)), 4u);
  EXPECT_EQ(ring.write(counting(1, 9)), 0u);
  EXPECT_EQ(ring.read(out), 3u);
  EXPECT_EQ(out, counting(3, 1));
}

// One writer and one reader on their own threads, as the run and the
// device's callback are.
TEST(SampleRing, WriterAndReaderThreadsPassEverySample) {
  SampleRing ring(37);
  const std::vector<int16_t> input = counting(30000, -15000);
  std::vector<int16_t> output;
  std::thread reader([&] {
    std::vector<int16_t> got(11);
    while (output.size() < input.size()) {
      const size_t count = ring.read(got);
      output.insert(output.end(), got.begin(), got.begin() + ptrdiff_t(count));
      if (count == 0) std::this_thread::yield();
    }
  });
  for (size_t written = 0; written < input.size();) {
    const size_t count =
        ring.write(std::span(input).subspan(written, std::min<size_t>(17, input.size() - written)));
    written += count;
    if (count == 0) std::this_thread::yield();
  }
  // The join must come before the comparison, since the reader thread appends to output until it
  // has everything.
  reader.join();
  EXPECT_EQ(output, input);
}

}  // namespace
}  // namespace korvus::output
