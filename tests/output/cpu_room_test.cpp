#include "output/cpu_room.h"

#include <gtest/gtest.h>

#include "output/usable_cpus.h"

namespace korvus::output {
namespace {

TEST(CpuRoom, RunnableTasksComeFromTheFourthField) {
  const struct {
    const char* text;
    std::optional<uint32_t> runnable;
  } rows[] = {
      {"0.52 0.58 0.59 3/412 9921\n", 3},
      {"17.60 9.02 4.57 20/305 22674", 20},
      {"0.00 0.00 0.00 1/1 1", 1},
      {"0.52 0.58 0.59", std::nullopt},
      {"0.52 0.58 0.59 x/412 9921", std::nullopt},
      {"0.52 0.58 0.59 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(runnable_tasks(row.text), row.runnable) << row.text;
}

// A long render takes a thread for each idle processor, within its limit.
TEST(CpuRoom, ThreadsFollowTheIdleProcessors) {
  const struct {
    CpuRoom room;
    uint32_t at_most;
    bool encodes;
    uint32_t threads;
  } rows[] = {
      {{.usable = 15, .runnable_others = 0}, 3, true, 3},   // an idle machine
      {{.usable = 15, .runnable_others = 12}, 3, true, 3},  // two idle beside this one
      {{.usable = 15, .runnable_others = 13}, 3, true, 2},  // one idle
      {{.usable = 15, .runnable_others = 14}, 3, true, 1},  // every core busy
      {{.usable = 15, .runnable_others = 40}, 3, true, 1},  // more tasks than cores
      {{.usable = 1, .runnable_others = 0}, 3, true, 1},    // one processor: nothing beside it
      {{.usable = 15, .runnable_others = 0}, 2, true, 2},   // a worker's share
      {{.usable = 15, .runnable_others = 0}, 1, true, 1},
      {{.usable = 15, .runnable_others = 0}, 0, true, 1},  // never below one
      {{.usable = 15, .runnable_others = 0}, 9, true, 3},  // never above three
      // A WAV's writing is a copy: no thread of its own.
      {{.usable = 15, .runnable_others = 0}, 3, false, 2},
      {{.usable = 15, .runnable_others = 13}, 3, false, 2},
      {{.usable = 15, .runnable_others = 14}, 3, false, 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(render_threads_for(row.room, row.at_most, row.encodes), row.threads)
        << row.room.usable << " usable, " << row.room.runnable_others << " others, at most "
        << row.at_most << (row.encodes ? ", encoding" : ", a copy");
  }
}

// A render's threads are bounded as korvus-convert's pool is: by the
// affinity mask and the control groups' limit alike.
TEST(CpuRoom, NowCountsTheProcessorsThisProcessMayKeepBusy) {
  const CpuRoom room = cpu_room_now();
  EXPECT_GE(room.usable, 1u);
  EXPECT_EQ(room.usable, usable_cpus().count);
}

}  // namespace
}  // namespace korvus::output
