// Items handed from one thread to another in order, at most a few waiting
// at a time, and handed back once used so that their room is kept.
#pragma once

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
  explicit HandoffQueue(size_t max_waiting) : max_waiting_(max_waiting) {}

  // Puts the item in line, first waiting while max_waiting items do, and
  // returns a used one (or a new one) to fill next.
  Item push(Item item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < max_waiting_; });
    waiting_.push_back(std::move(item));
    Item next{};
    if (!used_.empty()) {
      next = std::move(used_.back());
      used_.pop_back();
    }
    lock.unlock();
    changed_.notify_all();
    return next;
  }
  // The next item in line; nullopt once closed and none is left.
  std::optional<Item> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) return std::nullopt;
    Item item = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    changed_.notify_all();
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
    changed_.notify_all();
  }

 private:
  size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> waiting_;
  std::vector<Item> used_;
  bool closed_ = false;
};

}  // namespace korvus::output
