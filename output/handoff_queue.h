// Items handed from one thread to another in order, at most a few waiting
// at a time, and handed back once used so that their room is kept.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace korvus::output {

template <typename Item>
class HandoffQueue {
 public:
  // At most max_waiting items wait at a time. A side that has had to wait
  // is woken only once wake_after items are there to take, or as much room
  // to fill (1 to max_waiting), so that the two threads take turns in runs
  // of items rather than item by item: every wake-up costs both of them.
  explicit HandoffQueue(size_t max_waiting, size_t wake_after = 1)
      : max_waiting_(max_waiting), wake_after_(std::clamp<size_t>(wake_after, 1, max_waiting)) {}

  // Puts the item in line, first waiting while max_waiting items do, and
  // returns a used one (or a new one) to fill next.
  Item push(Item item) {
    std::unique_lock lock(mutex_);
    if (waiting_.size() >= max_waiting_) {
      pusher_waits_ = true;
      room_.wait(lock, [this] { return waiting_.size() < max_waiting_; });
      pusher_waits_ = false;
    }
    waiting_.push_back(std::move(item));
    Item next{};
    if (!used_.empty()) {
      next = std::move(used_.back());
      used_.pop_back();
    }
    const bool wake = popper_waits_ && waiting_.size() >= wake_after_;
    lock.unlock();
    if (wake) items_.notify_one();
    return next;
  }
  // The next item in line; nullopt once closed and none is left.
  std::optional<Item> pop() {
    std::unique_lock lock(mutex_);
    if (waiting_.empty() && !closed_) {
      popper_waits_ = true;
      items_.wait(lock, [this] { return closed_ || waiting_.size() >= wake_after_; });
      popper_waits_ = false;
    }
    if (waiting_.empty()) return std::nullopt;
    Item item = std::move(waiting_.front());
    waiting_.pop_front();
    const bool wake = pusher_waits_ && waiting_.size() + wake_after_ <= max_waiting_;
    lock.unlock();
    if (wake) room_.notify_one();
    return item;
  }
  // Hands back an item that pop() gave, for push() to return.
  void give_back(Item item) {
    const std::lock_guard lock(mutex_);
    used_.push_back(std::move(item));
  }
  // No more items come: pop() returns what is left, then nullopt.
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    items_.notify_all();
  }

 private:
  size_t max_waiting_;
  size_t wake_after_;
  std::mutex mutex_;
  std::condition_variable items_;  // for pop()
  std::condition_variable room_;   // for push()
  std::deque<Item> waiting_;
  std::vector<Item> used_;
  bool pusher_waits_ = false;
  bool popper_waits_ = false;
  bool closed_ = false;
};

}  // namespace korvus::output
