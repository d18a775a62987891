// The checkpoints of a long run stay few and evenly spread, and a seek
// finds the last one at or before its target.
#include "playback/checkpoints.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace korvus::playback {
namespace {

class NoSink final : public audio::SampleSink {
 public:
  bool write(std::span<const int16_t>) override { return true; }
  std::string error() const override { return ""; }
};

TEST(Checkpoints, ALongRunKeepsAtMostTheirNumberEvenlySpread) {
  constexpr uint64_t INTERVAL = 1000;
  NoSink sink;
  const audio::AudioPath path(22050, sink);
  const auto checkpoint_at = [&path](uint64_t position) {
    return Checkpoint{.position = position,
                      .engine = {},
                      .stream = {},
                      .file_read_to = 0,
                      .unwritten = {},
                      .pc = {},
                      .path = path.state()};
  };
  Checkpoints checkpoints(INTERVAL);
  // Taken a little after each point that they fall due, as a run does.
  for (uint64_t position = 0; position < 1000 * INTERVAL; position += 7) {
    if (!checkpoints.due(position)) continue;
    checkpoints.keep(checkpoint_at(position));
    ASSERT_LE(checkpoints.count(), Checkpoints::MAX_CHECKPOINTS);
  }
  // 1000 intervals, thinned three times: one copy every 8.
  EXPECT_EQ(checkpoints.count(), 125u);
  EXPECT_EQ(checkpoints.at_or_before(0)->position, 0u);
  EXPECT_EQ(checkpoints.at_or_before(8 * INTERVAL - 1)->position, 0u);
  EXPECT_EQ(checkpoints.at_or_before(8 * INTERVAL + 3)->position / INTERVAL, 8u);
  EXPECT_EQ(checkpoints.at_or_before(999 * INTERVAL)->position / INTERVAL, 992u);
  // After a seek back the stretch played again keeps the copies it has.
  checkpoints.resumed_at(8 * INTERVAL + 3);
  EXPECT_FALSE(checkpoints.due(9 * INTERVAL));
  EXPECT_TRUE(checkpoints.due(16 * INTERVAL));
  checkpoints.keep(checkpoint_at(16 * INTERVAL + 5));
  EXPECT_EQ(checkpoints.count(), 125u);
  EXPECT_EQ(checkpoints.at_or_before(20 * INTERVAL)->position / INTERVAL, 16u);
}

}  // namespace
}  // namespace korvus::playback
