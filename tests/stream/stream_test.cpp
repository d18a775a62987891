/*
 * Drives stream_open and the stream pump on a fake platform and checks how a file is read into the
 * ring and when a pump call waits. In streaming mode stream_open makes the first read and starts
 * the engine; later pump calls read on chunk by chunk, and while playing they let time run until
 * the play position moves. Ring holds the fake system, the buffer and the file handle, so a file
 * has to be added before a streaming open. Mover sits on the timer's vector and moves the play
 * position by script, which makes the number of waits predictable.
 */
#include "stream/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "stream/stream_pump.h"
#include "tests/support/engine_fixture.h"

namespace korvus::testing {
namespace {

constexpr uint16_t STREAMING = 1;
// File byte i lands at ring position (1 + i) % ring_size, so window and ring limits come one byte
// earlier than the file offset suggests.
constexpr uint32_t START_OFFSET = 1;
constexpr int PREFILL_CALLS = 10;

// A system with one file in the fake, opened, and a ring for it.
struct Ring {
  FakeFile& add_file(std::vector<uint8_t> bytes) {
    FakeFile& file = fake.platform.add_file("SONG.kvs", std::move(bytes));
    handle = fake.platform.open_file("SONG.kvs");
    return file;
  }
  uint16_t open(uint32_t ring_size, uint32_t file_length, uint16_t streaming = STREAMING) {
    // The stream goes on using this memory after the open, so the buffer must not be resized while
    // the pump is still to run.
    buffer.assign(ring_size, 0);
    return stream_open(system, buffer.data(), ring_size, streaming, handle, file_length,
                       START_OFFSET);
  }

  FakeSystem fake;
  System& system = fake.system;
  StreamState& stream = fake.system.stream;
  std::vector<uint8_t> buffer;
  FileHandle handle = NO_FILE;
};

class StreamTest : public ::testing::Test, public Ring {};

struct OpenCase {
  std::string name;
  uint32_t file_length;
  uint32_t ring_size;
  uint16_t streaming;
  // Which read fails, counted from 1; 0 lets them all succeed.
  int failing_read;
  uint16_t expected;
  bool engine_started;
};

// StreamTest already is a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class StreamOpenCodes : public StreamTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(StreamOpenCodes, TestsInOrder) {
  const OpenCase& row = GetParam();
  FakeFile& file = add_file(counting_bytes(row.file_length));
  file.failing_read = row.failing_read;
  EXPECT_EQ(open(row.ring_size, row.file_length, row.streaming), row.expected);
  // The ring's size and end are stored even when the open is refused. play_pos is then just the
  // start offset; only a started engine has moved it past the file header.
  EXPECT_EQ(stream.ring_size, row.ring_size);
  EXPECT_EQ(stream.ring_end, row.ring_size);
  EXPECT_EQ(!fake.platform.accesses.empty(), row.engine_started);
  EXPECT_EQ(stream.play_pos, START_OFFSET + (row.engine_started ? SOUNDFILE_HEADER_BYTES : 0));
}

// EmptyFile has a ring of 1 byte and still gets 5, not 2, so the length is tested before the ring
// size. A ring below 8192 bytes is refused with 2 unless it holds the whole file, as 101 bytes do
// for 100.
INSTANTIATE_TEST_SUITE_P(
    Stream, StreamOpenCodes,
    ::testing::Values(OpenCase{"EmptyFile", 0, 1, STREAMING, 0, 5, false},
                      OpenCase{"RingBelow8192", 10000, 8191, STREAMING, 0, 2, false},
                      OpenCase{"Ring8192", 10000, 8192, STREAMING, 0, 0, true},
                      OpenCase{"SmallRingHoldingTheFile", 100, 101, STREAMING, 0, 0, true},
                      OpenCase{"FirstReadFails", 10000, 10001, STREAMING, 1, 3, false},
                      OpenCase{"PreloadTooLarge", 200, 100, 0, 0, 1, false},
                      OpenCase{"PreloadFits", 100, 100, 0, 0, 0, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(StreamTest, OpenWhilePlayingChangesNothing) {
  add_file(make_soundfile(80, SF_CONVERTED_SB, std::vector<uint8_t>(100)));
  // The refusal with 4 comes before anything is stored, so an open cannot disturb the ring that is
  // being played.
  system.engine.playing = 1;
  EXPECT_EQ(open(200, 132), 4);
  EXPECT_EQ(stream.buffer, nullptr);
  EXPECT_EQ(stream.ring_size, 0u);
  EXPECT_EQ(stream.play_pos, 0u);
  EXPECT_TRUE(fake.platform.accesses.empty());
  EXPECT_EQ(fake.platform.files["SONG.kvs"].reads_made, 0);
}

TEST_F(StreamTest, RefusedRingKeepsMoreDataAndReadsNothing) {
  FakeFile& file = add_file(make_soundfile(80, SF_CONVERTED_SB, std::vector<uint8_t>(9968)));
  EXPECT_EQ(open(8191, 10000), 2);
  EXPECT_EQ(stream.more_data, 1);
  EXPECT_EQ(stream.stop_pos, NO_POSITION);
  EXPECT_EQ(file.reads_made, 0);
}

TEST(StreamPreload, StopPositionWrapsAtTheRingEnd) {
  // A preload reads nothing here, so no file is added. The stop position is the file length modulo
  // the ring size, without START_OFFSET: 100 % 100 = 0 and 50 % 100 = 50.
  const struct {
    uint32_t file_length;
    uint32_t ring_size;
    Position stop_pos;
  } rows[] = {{100, 100, 0}, {50, 100, 50}};
  for (const auto& row : rows) {
    Ring ring;
    ring.stream.more_data = 1;
    EXPECT_EQ(ring.open(row.ring_size, row.file_length, 0), 0);
    EXPECT_EQ(ring.stream.stop_pos, row.stop_pos);
    EXPECT_EQ(ring.stream.more_data, 1) << "more_data keeps its value";
    EXPECT_EQ(ring.stream.bytes_read, 0u);
  }
}

struct ChunkCase {
  std::string name;
  uint32_t file_length;
  uint32_t ring_size;
  std::vector<uint16_t> reads;
  // The ring position just after the last file byte, or NO_POSITION while part of the file is
  // still unread.
  Position stop_pos;
};

class StreamChunks : public ::testing::TestWithParam<ChunkCase> {};

using Pump = uint16_t (*)(System&);
// The generic pump, and the one made for the platform's own types.
const Pump PUMPS[] = {&stream_pump, &stream_pump_for<FakePlatform, FakePlatform>};

// stream_open and the ten prefill calls with the gate closed.
TEST_P(StreamChunks, FollowTheWindowAndRingRules) {
  const ChunkCase& row = GetParam();
  // Each pump gets a Ring of its own, as the reads use up the file and fill the buffer.
  for (const Pump pump : PUMPS) {
    Ring ring;
    std::vector<uint8_t> bytes = counting_bytes(row.file_length);
    FakeFile& file = ring.add_file(bytes);
    ASSERT_EQ(ring.open(row.ring_size, row.file_length), 0);
    for (int call = 0; call < PREFILL_CALLS; ++call) ASSERT_EQ(pump(ring.system), 0);

    EXPECT_EQ(file.read_counts, row.reads);
    EXPECT_EQ(ring.stream.stop_pos, row.stop_pos);
    EXPECT_EQ(ring.stream.more_data, row.stop_pos == NO_POSITION ? 1 : 0);
    EXPECT_EQ(ring.fake.platform.waits, 0u) << "the prefill never waits";
    // Comparing through the modulo works because no row reads more bytes than its ring holds, so
    // none has been overwritten yet.
    for (uint32_t i = 0; i < ring.stream.bytes_read; ++i) {
      ASSERT_EQ(ring.buffer[(START_OFFSET + i) % row.ring_size], bytes[i]) << "file byte " << i;
    }
  }
}

// One read by stream_open and one by each of the ten calls. Here a read takes at most 65024 bytes
// and stops at multiples of 65536 in ring positions: 1 + 65024 = 65025, 511 more reach 65536, then
// 65024 and 512 reach 131072. The eleven make 392703 bytes, short of both files' ends, so no stop
// position is set.
const std::vector<uint16_t> LARGE_FILE_READS = {65024, 511, 65024, 512, 65024, 512,
                                                65024, 512, 65024, 512, 65024};

// In File100Ring100 positions 1 to 99 take 99 bytes and the last byte wraps to 0, so play stops at
// 1. A file of 65534 bytes goes in with one read; one byte more splits it into 65024 and 511.
INSTANTIATE_TEST_SUITE_P(
    Stream, StreamChunks,
    ::testing::Values(ChunkCase{"File100Ring101", 100, 101, {100}, 0},
                      ChunkCase{"File100Ring100", 100, 100, {99, 1}, 1},
                      ChunkCase{"File65534", 65534, 65535, {65534}, 0},
                      ChunkCase{"File65535", 65535, 65536, {65024, 511}, 0},
                      ChunkCase{"File400000", 400000, 400000, LARGE_FILE_READS, NO_POSITION},
                      ChunkCase{"File1000000", 1000000, 400000, LARGE_FILE_READS, NO_POSITION}),
    [](const auto& info) { return info.param.name; });

TEST(StreamPump, FailedReadChangesNothingAndDoesNotWait) {
  for (bool short_read : {true, false}) {
    Ring ring;
    FakeFile& file = ring.add_file(counting_bytes(200000));
    // The open makes read 1, so a failure set for read 2 meets the pump's own first read.
    ASSERT_EQ(ring.open(200001, 200000), 0);
    (short_read ? file.short_read : file.failing_read) = 2;
    // After a successful read the pump would now wait for the play position, so zero waits shows
    // that a failure returns ahead of that.
    ring.system.engine.playing = 1;
    const StreamState before = ring.stream;
    EXPECT_EQ(stream_pump(ring.system), 1);
    EXPECT_EQ(ring.stream.write_pos, before.write_pos);
    EXPECT_EQ(ring.stream.bytes_read, before.bytes_read);
    EXPECT_EQ(ring.stream.more_data, 1);
    EXPECT_EQ(ring.fake.platform.waits, 0u);
  }
}

TEST_F(StreamTest, AfterStopNothingIsRead) {
  FakeFile& file = add_file(counting_bytes(200000));
  ASSERT_EQ(open(200001, 200000), 0);
  // Only the first 65024 bytes are in by now, so it is the stop, not the end of the file, that
  // keeps the pump from reading.
  player_stop(system);
  const int reads = file.reads_made;
  EXPECT_EQ(stream_pump(system), 0);
  EXPECT_EQ(file.reads_made, reads);
}

TEST_F(StreamTest, StopDuringReadCountsTheRead) {
  FakeFile& file = add_file(counting_bytes(200000));
  ASSERT_EQ(open(200001, 200000), 0);
  const uint32_t before = stream.bytes_read;
  // The next platform call is the read; the stop lands just before it.
  fake.platform.at_call(fake.platform.calls + 1, [this] { player_stop(system); });
  EXPECT_EQ(stream_pump(system), 0);
  // The 511 bytes take the position from 65025 to 65536. They count although the stop came first,
  // and more_data stays cleared, so the next call reads nothing.
  EXPECT_EQ(stream.bytes_read, before + 511);
  EXPECT_EQ(stream.more_data, 0);
  const int reads = file.reads_made;
  EXPECT_EQ(stream_pump(system), 0);
  EXPECT_EQ(file.reads_made, reads);
}

// A stand-in tick handler that moves play_pos by a scripted amount per tick.
struct Mover {
  System* system = nullptr;
  std::vector<Position> steps;
  size_t tick = 0;
  // When this is false, the steps must end in a move that the pump can see, or its wait would
  // never end.
  bool stop_at_end = false;
  // The tick at which the host comes to want the play loop's turn.
  size_t turn_wanted_at = SIZE_MAX;

  static void on_tick(void* context) {
    auto& mover = *static_cast<Mover*>(context);
    // Tested ahead of the step, so a wish and a move can fall in the same tick. tick stops at
    // steps.size(), so the default of SIZE_MAX never matches.
    if (mover.tick == mover.turn_wanted_at) mover.system->loop_turn_wanted = true;
    if (mover.tick < mover.steps.size()) {
      mover.system->stream.play_pos += mover.steps[mover.tick++];
    } else if (mover.stop_at_end) {
      mover.system->engine.playing = 0;
    }
  }
};

// With nothing to read, a call lets time run while playing until the play
// position moves, as after a read: one call per byte, not one per tick.
TEST(StreamPump, NothingToReadWaitsForThePlayPositionOnlyWhilePlaying) {
  // The first two rows have nothing to read for different reasons: the file is all in, or it was
  // preloaded, where more_data counts for nothing. With steps 0, 0, 1 the position moves on the
  // third tick, hence 3 waits.
  const struct {
    uint16_t streaming;
    uint8_t more_data;
    uint16_t playing;
    uint64_t waits;
  } rows[] = {{1, 0, 1, 3}, {0, 1, 1, 3}, {1, 0, 0, 0}, {0, 1, 0, 0}};
  for (const Pump pump : PUMPS) {
    for (const auto& row : rows) {
      FakeSystem local;
      Mover mover{&local.system, {0, 0, 1}, 0, false};
      local.platform.set_vector(TIMER_VECTOR, {&Mover::on_tick, &mover});
      local.system.stream.streaming = row.streaming;
      local.system.stream.more_data = row.more_data;
      local.system.engine.playing = row.playing;
      EXPECT_EQ(pump(local.system), 0);
      EXPECT_EQ(local.platform.waits, row.waits);
    }
  }
}

TEST(StreamPump, PlayingWaitEndsWhenTheLow16BitsMove) {
  const struct {
    std::vector<Position> steps;
    bool stop_at_end;
    uint64_t waits;
  } rows[] = {
      {{0, 0, 1}, false, 3},
      {{0x10000, 0, 5}, false, 3},  // a change of the high bits alone goes unseen
      {{0, 0}, true, 3},            // playing cleared ends the wait too
  };
  for (const Pump pump : PUMPS) {
    for (const auto& row : rows) {
      Ring ring;
      ring.add_file(counting_bytes(250000));
      ASSERT_EQ(ring.open(250001, 250000), 0);
      Mover mover{&ring.system, row.steps, 0, row.stop_at_end};
      ring.fake.platform.set_vector(TIMER_VECTOR, {&Mover::on_tick, &mover});
      // Set only after the open, which would refuse with 4 while playing. The pump then makes its
      // read first and waits afterwards.
      ring.system.engine.playing = 1;
      EXPECT_EQ(pump(ring.system), 0);
      EXPECT_EQ(ring.fake.platform.waits, row.waits);
    }
  }
}

// With nothing to read and a host that has no work for the play loop's
// turn, byte after byte plays in one call, up to the first byte played once
// the host wants the turn, or until playing clears.
TEST(StreamPump, NothingToReadPlaysOnUntilTheHostWantsTheTurn) {
  // In the second row the wish comes with the fourth tick, whose step is 0, as is the fifth; the
  // sixth moves and ends the call, so the last step goes unused. In the third row the second tick
  // both raises the wish and moves, giving 2 waits.
  const struct {
    std::vector<Position> steps;
    size_t turn_wanted_at;
    uint64_t waits;
  } rows[] = {
      {{1, 1, 1}, SIZE_MAX, 4},       // never wanted: playing clears after the third byte
      {{1, 0, 1, 0, 0, 1, 1}, 3, 6},  // the byte after the wish ends the call
      {{0, 1, 1}, 1, 2},              // a wish in the tick that moves ends it at once
  };
  for (const Pump pump : PUMPS) {
    for (const auto& row : rows) {
      FakeSystem local;
      Mover mover{&local.system, row.steps, 0, true, row.turn_wanted_at};
      local.platform.set_vector(TIMER_VECTOR, {&Mover::on_tick, &mover});
      local.system.stream.more_data = 0;
      local.system.engine.playing = 1;
      // Has to be cleared here: with the wish already raised, the first byte played would end the
      // call.
      local.system.loop_turn_wanted = false;
      EXPECT_EQ(pump(local.system), 0);
      EXPECT_EQ(local.platform.waits, row.waits);
    }
  }
}

}  // namespace
}  // namespace korvus::testing
