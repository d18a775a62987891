// A sink that hands its samples to another sink on a thread of its own, so
// that encoding and writing a file run beside the rendering. Until start(),
// and after finish(), it writes straight through.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/sample_sink.h"
#include "output/handoff_queue.h"

namespace korvus::output {

class WriteBehindSink final : public audio::SampleSink {
 public:
  // The target must outlive this sink and be left alone while the thread runs.
  explicit WriteBehindSink(audio::SampleSink& target);
  // Writes what was handed over and stops the thread.
  ~WriteBehindSink() override;
  WriteBehindSink(const WriteBehindSink&) = delete;
  WriteBehindSink& operator=(const WriteBehindSink&) = delete;

  // Starts the writing thread; later writes return at once.
  void start();
  // False once the target has refused samples: seen here a block or two
  // late while the thread runs, exactly after finish().
  bool write(std::span<const int16_t> samples) override;
  // The target's error; read it after finish().
  std::string error() const override { return target_.error(); }
  // Writes everything handed over and stops the thread; false when the
  // target has refused samples.
  bool finish();

 private:
  void hand_over();
  void write_blocks();

  audio::SampleSink& target_;
  std::vector<int16_t> filling_;
  HandoffQueue<std::vector<int16_t>> blocks_;
  std::atomic<bool> failed_ = false;
  std::thread thread_;
};

}  // namespace korvus::output
