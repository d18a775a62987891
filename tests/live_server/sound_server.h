// Real sound servers for tests and benchmarks: a private PulseAudio or
// PipeWire, started as the user running the test in a directory of its own,
// headless, with one null sink whose output is recorded, so that what
// reached the sink can be compared with a file render and timed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/live_server/child_process.h"
#include "tests/support/scratch_dir.h"

namespace korvus::testing {

// A private sound server with one null sink, the default device of its
// clients. Its destructor kills every process it started and removes its
// directory.
class SoundServer {
 public:
  virtual ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Whether the server started and takes clients (error() says why not).
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // What a client needs in its environment to reach this server.
  const std::vector<std::string>& client_environment() const { return environment_; }
  uint32_t rate_hz() const { return rate_hz_; }
  // The server's process, which clients talk to.
  pid_t pid() const { return server_.pid(); }
  // Kills the server at once, as a crash would.
  void kill_now();

  // korvus's options that play through this server.
  virtual std::vector<std::string> korvus_options() const = 0;
  // A program that writes what reaches the sink to its standard output, as
  // it comes: raw 16-bit mono samples at rate_hz, with about `latency`.
  virtual std::vector<std::string> recorder_command(std::chrono::milliseconds latency) const = 0;
  // The server's own player of a WAV file, which a stop signal ends.
  virtual std::vector<std::string> player_command(const std::string& wav) const = 0;

 protected:
  // Makes the server's directory, under the system's temporary one.
  SoundServer(uint32_t rate_hz, const std::string& directory_prefix);
  // Waits until `ready` holds, the server has ended or 10 s have passed;
  // sets ok_ to whether it holds.
  void wait_until(const std::function<bool()>& ready);
  std::filesystem::path log_path(const std::string& program) const {
    return directory_ / (program + ".log");
  }

  uint32_t rate_hz_;
  // Removed once every process of the server has ended.
  ScratchDir scratch_;
  std::filesystem::path directory_;
  std::vector<std::string> environment_;
  Child server_;
  bool ok_ = false;
  std::string error_;
};

class PulseServer final : public SoundServer {
 public:
  // Starts the server with a null sink at rate_hz and waits until it takes
  // clients. With keep_awake, a silent client with a 10 ms latency keeps
  // the sink running on a steady clock, as a sound card does, instead of
  // in its idle blocks of 2 s (a new stream then waits up to a block for
  // its first sound); the sink then also runs at that latency and wakes
  // its clients more often.
  explicit PulseServer(uint32_t rate_hz, bool keep_awake = true);
  ~PulseServer() override;

  // None: SDL's own choice is PulseAudio's driver when a server answers.
  std::vector<std::string> korvus_options() const override { return {}; }
  std::vector<std::string> recorder_command(std::chrono::milliseconds latency) const override;
  std::vector<std::string> player_command(const std::string& wav) const override {
    return {"paplay", wav};
  }
  std::string monitor_source() const { return std::string(SINK) + ".monitor"; }

  static constexpr const char* SINK = "korvus_test";

 private:
  bool reachable() const;

  Child keep_awake_;
};

// PipeWire with its session manager (WirePlumber, which links streams to
// the sink) on a D-Bus session bus of its own. The null sink drives the
// graph whenever a stream is linked to it, in cycles of the shortest
// latency that a linked stream asks for (a recording's 5 ms make 128
// samples; a player alone, its own up to 2048). No PulseAudio server is
// reachable by its clients.
class PipeWireServer final : public SoundServer {
 public:
  // Starts the server, its graph and its null sink at rate_hz, and waits
  // until the session manager has made the sink the default one.
  explicit PipeWireServer(uint32_t rate_hz);
  ~PipeWireServer() override;

  std::vector<std::string> korvus_options() const override { return {"--audio-driver=pipewire"}; }
  std::vector<std::string> recorder_command(std::chrono::milliseconds latency) const override;
  std::vector<std::string> player_command(const std::string& wav) const override {
    return {"pw-play", wav};
  }

  static constexpr const char* SINK = "korvus-null";

 private:
  void write_configuration() const;
  bool sink_is_default() const;

  Child session_bus_;
  Child session_manager_;
};

enum class ServerKind : uint8_t { pulseaudio, pipewire };
// Starts a server of `kind` with its sink at rate_hz (ok() says whether it did).
std::unique_ptr<SoundServer> start_server(ServerKind kind, uint32_t rate_hz);
// The server's name, as SDL's driver for it has it ("pulseaudio").
std::string name_of(ServerKind kind);

// What reached the sink, read as it arrives, with the time each part came.
class MonitorRecording {
 public:
  MonitorRecording() = default;
  ~MonitorRecording();
  // Starts recording the server's sink at its rate, mono, and returns once
  // the first samples have come. The latency sets how finely arrivals are
  // timed, and on PipeWire the graph's cycle (see PipeWireServer).
  void start(const SoundServer& server, std::chrono::milliseconds latency = TIMING_LATENCY);

  // Fine enough to time a sound's end within a few ms.
  static constexpr std::chrono::milliseconds TIMING_LATENCY{5};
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

  Child recorder_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<int16_t> samples_;
  std::vector<std::pair<size_t, SteadyTime>> arrivals_;  // (end index, time)
  int read_fd_ = -1;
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
