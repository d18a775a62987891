#include "tests/live_server/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace korvus::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long a server and each of its processes may take to start, and to end.
constexpr std::chrono::milliseconds START_LIMIT{10000};
constexpr std::chrono::milliseconds END_LIMIT{2000};

// Runs a client of a server to its end, for up to 5 s; whether it ended
// with status 0, and what it wrote to `output`.
bool run_client(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const fs::path& output, std::string& written) {
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Child client(argv, environment, fd);
  if (fd >= 0) ::close(fd);
  const int status = client.wait(5000ms);
  std::ifstream file(output);
  written.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return exited_with(status, 0);
}

}  // namespace

SoundServer::SoundServer(uint32_t rate_hz, const std::string& directory_prefix)
    : rate_hz_(rate_hz), scratch_(directory_prefix), directory_(scratch_.path()) {
  if (!scratch_.ok()) error_ = "cannot make a directory for the server";
}

// The directory goes after the server (scratch_ is destroyed after this).
SoundServer::~SoundServer() { server_.terminate(END_LIMIT); }

void SoundServer::kill_now() {
  server_.signal(SIGKILL);
  server_.wait(END_LIMIT);
}

void SoundServer::wait_until(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    if (server_.wait(50ms) >= 0) break;
  }
  ok_ = ready();
}

PulseServer::PulseServer(uint32_t rate_hz, bool keep_awake) : SoundServer(rate_hz, "korvus-pulse") {
  if (directory_.empty()) return;
  const std::string socket = (directory_ / "native").string();
  // Nothing of the user's session: its own runtime directory, home and
  // socket, no configuration files, anonymous clients.
  const std::vector<std::string> server_environment = {
      "XDG_RUNTIME_DIR=" + directory_.string(), "PULSE_RUNTIME_PATH=" + directory_.string(),
      "HOME=" + directory_.string(), "PULSE_STATE_PATH=" + directory_.string()};
  environment_ = server_environment;
  environment_.push_back("PULSE_SERVER=unix:" + socket);
  server_ = Child(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
       "--disable-shm=no", "--log-target=stderr", "--log-level=error", "-L",
       "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
       std::string("module-null-sink sink_name=") + SINK + " rate=" + std::to_string(rate_hz)},
      server_environment, -1, false, log_path("pulseaudio").string());
  wait_until([this] { return reachable(); });
  if (!ok_) {
    error_ = "pulseaudio did not start (see " + log_path("pulseaudio").string() + ")";
    return;
  }
  if (!keep_awake) return;
  keep_awake_ = Child({"pacat", "--playback", "--raw", "--format=s16le", "--channels=1",
                       "--rate=" + std::to_string(rate_hz), "--latency-msec=10", "/dev/zero"},
                      environment_);
}

PulseServer::~PulseServer() { keep_awake_.terminate(END_LIMIT); }

std::vector<std::string> PulseServer::recorder_command(std::chrono::milliseconds latency) const {
  const std::string rate = "--rate=" + std::to_string(rate_hz_);
  return {"parec",
          "--raw",
          "--format=s16le",
          "--channels=1",
          rate,
          "--latency-msec=" + std::to_string(latency.count()),
          "-d",
          monitor_source()};
}

bool PulseServer::reachable() const {
  std::string ignored;
  return run_client({"pactl", "info"}, environment_, directory_ / "pactl.out", ignored);
}

PipeWireServer::PipeWireServer(uint32_t rate_hz) : SoundServer(rate_hz, "korvus-pipewire") {
  if (directory_.empty()) return;
  // Nothing of the user's session: its own runtime directory (which must
  // be private), home, configuration and session bus; and no PulseAudio.
  fs::permissions(directory_, fs::perms::owner_all);
  const std::string bus = "unix:path=" + (directory_ / "bus").string();
  environment_ = {"XDG_RUNTIME_DIR=" + directory_.string(),
                  "PIPEWIRE_RUNTIME_DIR=" + directory_.string(),
                  "PIPEWIRE_REMOTE=pipewire-0",
                  "HOME=" + directory_.string(),
                  "XDG_CONFIG_HOME=" + (directory_ / "config").string(),
                  "XDG_STATE_HOME=" + (directory_ / "state").string(),
                  "DBUS_SESSION_BUS_ADDRESS=" + bus,
                  "PULSE_SERVER=unix:" + (directory_ / "no-pulseaudio").string()};
  write_configuration();
  session_bus_ = Child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
                       environment_, -1, false, log_path("dbus-daemon").string());
  server_ = Child({"pipewire"}, environment_, -1, false, log_path("pipewire").string());
  wait_until([this] { return fs::exists(directory_ / "pipewire-0"); });
  if (!ok_) {
    error_ = "pipewire did not start (see " + log_path("pipewire").string() + ")";
    return;
  }
  session_manager_ =
      Child({"wireplumber"}, environment_, -1, false, log_path("wireplumber").string());
  wait_until([this] { return sink_is_default(); });
  if (!ok_) {
    error_ = "wireplumber did not make the null sink the default (see " +
             log_path("wireplumber").string() + ")";
  }
}

PipeWireServer::~PipeWireServer() {
  session_manager_.terminate(END_LIMIT);
  server_.terminate(END_LIMIT);
  session_bus_.terminate(END_LIMIT);
}

std::vector<std::string> PipeWireServer::recorder_command(std::chrono::milliseconds latency) const {
  // pw-record writes to a pipe through stdio, in blocks of 4 kB (43 ms at
  // 48 kHz) unless stdbuf unbuffers it: each graph cycle's samples then
  // come as the cycle ends, so that their arrival can be timed.
  const std::string rate = std::to_string(rate_hz_);
  return {"stdbuf",
          "-o0",
          "pw-record",
          "--target",
          SINK,
          "--rate",
          rate,
          "--channels",
          "1",
          "--format",
          "s16",
          "--latency",
          std::to_string(latency.count()) + "ms",
          "-"};
}

// The graph's clock at the sink's rate, so that nothing is converted, and
// the null sink as one of the server's own objects.
void PipeWireServer::write_configuration() const {
  const fs::path drop_ins = directory_ / "config" / "pipewire" / "pipewire.conf.d";
  fs::create_directories(drop_ins);
  const std::string rate = std::to_string(rate_hz_);
  std::ofstream(drop_ins / "korvus-null-sink.conf")
      << "context.properties = { default.clock.rate = " << rate
      << " default.clock.allowed-rates = [ " << rate << " ] }\n"
      << "context.objects = [\n"
      << "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = "
      << SINK << " media.class = Audio/Sink audio.position = [ MONO ] audio.rate = " << rate
      << " object.linger = true } }\n"
      << "]\n";
}

bool PipeWireServer::sink_is_default() const {
  std::string metadata;
  return run_client({"pw-metadata", "0", "default.audio.sink"}, environment_,
                    directory_ / "pw-metadata.out", metadata) &&
         metadata.find(std::string("\"name\":\"") + SINK + "\"") != std::string::npos;
}

std::unique_ptr<SoundServer> start_server(ServerKind kind, uint32_t rate_hz) {
  switch (kind) {
    case ServerKind::pulseaudio:
      return std::make_unique<PulseServer>(rate_hz);
    case ServerKind::pipewire:
      return std::make_unique<PipeWireServer>(rate_hz);
  }
  return nullptr;
}

std::string name_of(ServerKind kind) {
  return kind == ServerKind::pulseaudio ? "pulseaudio" : "pipewire";
}

}  // namespace korvus::testing
