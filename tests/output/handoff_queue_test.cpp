#include "output/handoff_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace korvus::output {
namespace {

// Every item arrives once and in order, whatever the room and the wake-up
// size, and a close with fewer items than a wake-up's still hands them on.
TEST(HandoffQueue, HandsEveryItemOverInOrderAndEndsAtTheClose) {
  const struct {
    size_t max_waiting;
    size_t wake_after;
    int items;
  } rows[] = {{4, 1, 1000}, {8, 4, 1000}, {8, 4, 3}, {8, 4, 0}, {8, 8, 1001}, {2, 9, 50}};
  for (const auto& row : rows) {
    HandoffQueue<std::vector<int>> queue(row.max_waiting, row.wake_after);
    std::vector<int> seen;
    std::thread consumer([&] {
      while (auto item = queue.pop()) {
        seen.insert(seen.end(), item->begin(), item->end());
        queue.give_back(std::move(*item));
      }
    });
    std::vector<int> filling;
    for (int i = 0; i < row.items; ++i) {
      filling.assign(1, i);
      filling = queue.push(std::move(filling));
    }
    queue.close();
    consumer.join();
    ASSERT_EQ(seen.size(), size_t(row.items)) << row.max_waiting << "/" << row.wake_after;
    for (int i = 0; i < row.items; ++i) ASSERT_EQ(seen[size_t(i)], i);
  }
}

}  // namespace
}  // namespace korvus::output
