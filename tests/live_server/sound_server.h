// A real PulseAudio server for tests and benchmarks: a private instance,
// started as the user running the test in a directory of its own (no
// session, no dbus), with one null sink whose monitor is recorded, so that
// what reached the sink can be compared with a file render and timed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvus::testing {

using SteadyTime = std::chrono::steady_clock::time_point;

// A child process; killed (SIGKILL) and reaped on destruction if still running.
class Child {
 public:
  Child() = default;
  // Runs argv with the extra environment ("NAME=value"). stdin_fd,
  // stdout_fd: -1 for /dev/null. With on_pty, the child gets a new
  // pseudo-terminal as its terminal, and pty_master() is its other end.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
        int stdout_fd = -1, bool on_pty = false, const std::string& stderr_path = {});
  // When the child was started.
  SteadyTime started() const { return started_; }
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;

  pid_t pid() const { return pid_; }
  int pty_master() const { return master_; }
  // Waits up to `limit` for the exit, reading and dropping what the child
  // writes to its terminal; the wait status, or -1 if it is still running.
  int wait(std::chrono::milliseconds limit);
  void signal(int number) const;

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  SteadyTime started_{};
};

// What reached the sink, read as it arrives, with the time each part came.
class MonitorRecording {
 public:
  MonitorRecording() = default;
  ~MonitorRecording();
  // Starts recording `source` at rate_hz, mono, through parec, and returns
  // once the first samples have come.
  void start(const std::vector<std::string>& environment, const std::string& source,
             uint32_t rate_hz);
  // Stops and returns every sample recorded.
  std::vector<int16_t> stop();
  // The time the first sample at or above `level` (in magnitude) from
  // index `from` on arrived, when one has; waits up to `limit` for it.
  bool wait_for_sound(int16_t level, std::chrono::milliseconds limit, SteadyTime& arrived,
                      size_t from = 0);
  // When the last sample at or above `level` arrived; false if none has.
  bool last_sound(int16_t level, SteadyTime& arrived) const;
  size_t size() const;
  // When the sample at `index` arrived (its block's arrival).
  SteadyTime arrival_of(size_t index) const;
  std::vector<int16_t> samples() const;

 private:
  void read_loop(int fd);

  Child parec_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<int16_t> samples_;
  std::vector<std::pair<size_t, SteadyTime>> arrivals_;  // (end index, time)
  int read_fd_ = -1;
};

class PulseServer {
 public:
  // Starts the server with a null sink at rate_hz and waits until it takes
  // clients; ok() says whether it did (error() why not). With keep_awake, a
  // silent client with a 10 ms latency keeps the sink running on a steady
  // clock, as a sound card does, instead of in its idle blocks of 2 s (a
  // new stream then waits up to a block for its first sound); the sink
  // then also runs at that latency and wakes its clients more often.
  explicit PulseServer(uint32_t rate_hz, bool keep_awake = true);
  // Kills the server and removes its directory.
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // What a client needs in its environment to reach this server.
  const std::vector<std::string>& client_environment() const { return environment_; }
  std::string monitor_source() const { return std::string(SINK) + ".monitor"; }
  uint32_t rate_hz() const { return rate_hz_; }
  pid_t pid() const { return server_.pid(); }
  // Kills the server at once, as a crash would.
  void kill_now();

  static constexpr const char* SINK = "korvus_test";

 private:
  bool reachable() const;

  uint32_t rate_hz_;
  std::filesystem::path directory_;
  std::vector<std::string> environment_;
  Child server_;
  Child keep_awake_;
  bool ok_ = false;
  std::string error_;
};

// How a recording matches a file render: aligned by the best correlation.
struct Match {
  ptrdiff_t offset = 0;       // recording index of the render's sample 0
  double r = 0.0;             // over the whole render
  double worst_window_r = 0;  // over windows of 250 ms that hold sound, the first left out
  size_t dropouts = 0;        // windows where the render sounds and the recording is silent
};
Match match_recording(const std::vector<int16_t>& recording, const std::vector<int16_t>& render,
                      uint32_t rate_hz);

std::vector<int16_t> read_wav(const std::filesystem::path& path);

}  // namespace korvus::testing
