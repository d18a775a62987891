// korvus playing through a real PulseAudio and a real PipeWire server,
// headless: each test starts a private server with a null sink, records
// what reaches the sink and checks what was heard, and when, against a
// file render of the same file.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "output/live_sink.h"
#include "tests/live_server/sound_server.h"
#include "tests/support/scratch_dir.h"

namespace korvus::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr int16_t LOUD = 256;
// ESC on the terminal to silence at the sink: the lone ESC's wait, the
// virtual key's hold (run ahead at once), the process's end, and the
// sink's and the recording's own latencies. Playing out what the device
// holds would take a device buffer, over 100 ms.
constexpr milliseconds ESC_TO_SILENCE_LIMIT{30};
// A recording's latency when only the sound counts: PipeWire's graph then
// runs at the player's own cycle (2048 samples at most).
constexpr milliseconds WHOLE_SOUND_LATENCY{100};

// A scratch directory and the files a test plays.
class LiveScratch {
 protected:
  LiveScratch() : dir_("korvus-live-server"), scratch_(dir_.path()) {}

  // The bench file generator's soundfile of `seconds`, dense with sound.
  std::string long_file(int seconds) {
    const std::string path = (scratch_ / ("LONG" + std::to_string(seconds) + ".kvs")).string();
    const std::string command =
        std::string(KORVUS_MAKE_BENCH_FILE) + " " + std::to_string(seconds) + " 4 " + path;
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }
  std::vector<int16_t> render(const std::string& soundfile, uint32_t rate_hz) {
    const std::string wav = (scratch_ / "render.wav").string();
    // Normalised, as live playback plays by default.
    Child korvus({KORVUS_BINARY, "--output=" + wav, "--rate=" + std::to_string(rate_hz),
                  "--normalize", soundfile},
                 {});
    const int status = korvus.wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return read_wav(wav);
  }
  std::string text_of(const std::string& name) const {
    std::ifstream file(scratch_ / name);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  std::string err_path() const { return (scratch_ / "err.txt").string(); }

  ScratchDir dir_;
  fs::path scratch_;
};

// Tests of the device's opening and of the hint when none opens.
class LiveServerOpening : public LiveScratch, public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.empty()); }
};

struct ServerCase {
  ServerKind kind;
  uint32_t rate_hz;  // the sink's
};

void PrintTo(const ServerCase& server, std::ostream* out) {
  *out << name_of(server.kind) << " at " << server.rate_hz << " Hz";
}

// The same playback checks on each server.
class LiveServer : public LiveScratch, public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.empty()); }
  std::unique_ptr<SoundServer> start() const {
    return start_server(GetParam().kind, GetParam().rate_hz);
  }
};

// korvus playing `soundfile` through the server.
std::vector<std::string> korvus_command(const SoundServer& server, const std::string& soundfile) {
  std::vector<std::string> argv = {KORVUS_BINARY};
  const std::vector<std::string> options = server.korvus_options();
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(soundfile);
  return argv;
}

// Plays on a terminal, so that keys can be typed; the terminal's settings
// from before the child existed are kept to compare.
struct TerminalRun {
  TerminalRun(const SoundServer& server, const std::string& soundfile, const std::string& err)
      : korvus(korvus_command(server, soundfile), server.client_environment(), -1, true, err) {}
  bool terminal_restored() const {
    const termios& before = korvus.pty_mode_before();
    termios after{};
    ::tcgetattr(korvus.pty_master(), &after);
    return after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
           std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc) == 0;
  }
  Child korvus;
};

// Records the sink, plays the soundfile on a terminal and returns once it
// is heard.
TerminalRun play_until_heard(const SoundServer& server, const std::string& soundfile,
                             const std::string& err, MonitorRecording& recording) {
  recording.start(server);
  TerminalRun run(server, soundfile, err);
  SteadyTime sounding{};
  EXPECT_TRUE(recording.wait_for_sound(LOUD, 5000ms, sounding)) << "no sound at the sink";
  return run;
}

TEST_P(LiveServer, PlaysWhatTheFileRenderHolds) {
  const std::unique_ptr<SoundServer> server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  const uint32_t rate = server->rate_hz();
  const std::string files[] = {std::string(KORVUS_SOURCE_DIR) + "/examples/demo.kvs", long_file(8)};
  for (const std::string& soundfile : files) {
    SCOPED_TRACE(soundfile);
    MonitorRecording recording;
    // What is heard, not when: recorded with a latency that leaves the graph
    // at the player's own cycle. A recording at the timing latency sets
    // PipeWire's graph to 128-sample cycles (2.7 ms), which no client of a
    // busy machine keeps: on 2 cores shared with stress-ng, pw-play's own
    // playback lost cycles there in most runs, as did korvus's and the
    // recorder's; at the player's cycle both played bit-exact.
    recording.start(*server, WHOLE_SOUND_LATENCY);
    // No --rate: the device's own rate where SDL can tell it (PulseAudio's;
    // PipeWire's sink runs at korvus's own 48 kHz), so the server converts
    // nothing.
    Child korvus(korvus_command(*server, soundfile), server->client_environment(), -1, false,
                 err_path());
    const int status = korvus.wait(60s);
    const auto run_time = std::chrono::steady_clock::now() - korvus.started();
    std::this_thread::sleep_for(200ms);
    const std::vector<int16_t> heard = recording.stop();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text_of("err.txt");
    const std::vector<int16_t> rendered = render(soundfile, rate);
    // The run ends once the last sound has played, not long after.
    const auto sound_time = std::chrono::duration<double>(double(rendered.size()) / rate);
    EXPECT_LT(std::chrono::duration<double>(run_time).count(), sound_time.count() + 2.0);
    const Match match = match_recording(heard, rendered, rate);
    EXPECT_GE(match.r, 0.999);
    // A slip or a gap in a window leaves it near 0; a busy host has given
    // 0.98 in one quiet window of the demo, the whole still above 0.999.
    EXPECT_GE(match.worst_window_r, 0.95);
    EXPECT_EQ(match.dropouts, 0u);
  }
}

TEST_F(LiveServerOpening, OpensTheDeviceAtItsOwnRate) {
  PulseServer server(32000);
  ASSERT_TRUE(server.ok()) << server.error();
  for (const std::string& variable : server.client_environment()) {
    const size_t equals = variable.find('=');
    ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
  }
  // The sink by SDL's name for it (its description) or by its own.
  const struct {
    const char* device;
    uint32_t asked;
    uint32_t opened;
  } cases[] = {
      {"", 0, 32000}, {"", 22050, 22050}, {"null output", 0, 32000}, {PulseServer::SINK, 0, 32000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    // The run hears of the rate while the stream opens, once.
    std::vector<uint32_t> told;
    output::LiveSinkOptions options{"pulseaudio", c.device, c.asked, {}};
    options.rate_known = [&told](uint32_t rate_hz) { told.push_back(rate_hz); };
    const output::LiveSink::Opened live = output::LiveSink::open(options);
    ASSERT_TRUE(live.sink) << live.error;
    EXPECT_EQ(live.sink->rate_hz(), c.opened);
    EXPECT_EQ(told, std::vector<uint32_t>{c.opened});
  }
  // A name that no sink has: SDL's driver lists the devices there are.
  const output::LiveSink::Opened unknown =
      output::LiveSink::open({"pulseaudio", "no such sink", 0, {}});
  EXPECT_FALSE(unknown.sink);
  EXPECT_NE(unknown.error.find("audio device 'no such sink' not found (available: Null Output"),
            std::string::npos)
      << unknown.error;
  ::unsetenv("PULSE_SERVER");
}

// No PipeWire runs in the test's private runtime directory, PulseAudio does.
// Only one server runs, and the driver that korvus starts cannot reach it:
// one named that is not the server's, or SDL's own choice when only
// PipeWire runs (SDL 2.26 tries PulseAudio's and ALSA's drivers before
// PipeWire's, and ALSA's has no device here). The hint names the driver
// that would play.
TEST_F(LiveServerOpening, ADriverThatCannotConnectPointsToOnesThatCan) {
  const struct {
    ServerKind running;
    std::vector<std::string> options;
    const char* hint;
  } cases[] = {
      // ALSA may open a device too, through the server.
      {ServerKind::pulseaudio, {"--audio-driver=pipewire"}, "; try --audio-driver=pulseaudio or "},
      {ServerKind::pipewire, {}, "; try --audio-driver=pipewire or "},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<SoundServer> server = start_server(c.running, 48000);
    ASSERT_TRUE(server->ok()) << server->error();
    SCOPED_TRACE(name_of(c.running) + " running");
    std::vector<std::string> argv = {KORVUS_BINARY};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(std::string(KORVUS_SOURCE_DIR) + "/examples/demo.kvs");
    Child korvus(argv, server->client_environment(), -1, false, err_path());
    const int status = korvus.wait(30s);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string error = text_of("err.txt");
    // korvus's line alone: the probes' backends print nothing of their own.
    EXPECT_EQ(error.rfind("korvus: no audio device could be opened (", 0), 0u) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find(c.hint), std::string::npos) << error;
    EXPECT_NE(error.find(" or --output=FILE.wav to render to a file\n"), std::string::npos)
        << error;
    EXPECT_EQ(error.find("dummy"), std::string::npos) << error;
  }
}

// PipeWire alone, without the session manager that connects streams to
// devices: SDL's open waits for a stream that never starts. Returns the
// environment that reaches it.
std::vector<std::string> start_bare_pipewire(const fs::path& scratch,
                                             std::optional<Child>& pipewire) {
  const fs::path runtime = scratch / "pipewire";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtime.string(),
                                                "HOME=" + scratch.string()};
  pipewire.emplace(std::vector<std::string>{"pipewire"}, environment);
  for (int tries = 0; tries < 500 && !fs::exists(runtime / "pipewire-0"); ++tries) {
    std::this_thread::sleep_for(10ms);
  }
  return environment;
}

// Plays the demo through `driver`; its wait status, or -1 when it has not
// ended 10 s later.
int play_demo_with(const std::string& driver, const std::vector<std::string>& environment,
                   const std::string& err_path) {
  Child korvus({KORVUS_BINARY, "--audio-driver=" + driver,
                std::string(KORVUS_SOURCE_DIR) + "/examples/demo.kvs"},
               environment, -1, false, err_path);
  return korvus.wait(10s);
}

TEST_F(LiveServerOpening, ADeviceThatNeverOpensEndsTheRunWithAnError) {
  std::optional<Child> pipewire;
  const std::vector<std::string> environment = start_bare_pipewire(scratch_, pipewire);
  ASSERT_TRUE(fs::exists(scratch_ / "pipewire" / "pipewire-0")) << "pipewire did not start";
  const int status = play_demo_with("pipewire", environment, err_path());
  ASSERT_GE(status, 0) << "still waiting for the device 10 s later";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(text_of("err.txt").find("korvus: no audio device could be opened (the audio device "
                                    "did not answer within 3 s); use --output=FILE.wav"),
            std::string::npos)
      << text_of("err.txt");
}

// Another driver fails; the hint then tries PipeWire's, whose open never
// returns here, and must give up on it rather than wait.
TEST_F(LiveServerOpening, TheHintGivesUpOnADriverThatNeverOpens) {
  std::optional<Child> pipewire;
  const std::vector<std::string> environment = start_bare_pipewire(scratch_, pipewire);
  ASSERT_TRUE(fs::exists(scratch_ / "pipewire" / "pipewire-0")) << "pipewire did not start";
  const int status = play_demo_with("alsa", environment, err_path());
  ASSERT_GE(status, 0) << "still probing drivers 10 s later";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string error = text_of("err.txt");
  EXPECT_NE(error.find("korvus: no audio device could be opened ("), std::string::npos) << error;
  EXPECT_NE(error.find("--output=FILE.wav to render to a file\n"), std::string::npos) << error;
  EXPECT_EQ(error.find("--audio-driver=pipewire"), std::string::npos) << error;
}

TEST_P(LiveServer, EscFallsSilentAtOnceAndEndsWithStatusZero) {
  const std::unique_ptr<SoundServer> server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  const std::string soundfile = long_file(30);
  std::vector<milliseconds> latencies;
  for (int attempt = 0; attempt < 3; ++attempt) {
    MonitorRecording recording;
    TerminalRun run = play_until_heard(*server, soundfile, err_path(), recording);
    std::this_thread::sleep_for(500ms);
    const SteadyTime pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(run.korvus.pty_master(), "\x1b", 1), 1);
    const int status = run.korvus.wait(2000ms);
    ASSERT_GE(status, 0) << "still playing 2 s after ESC";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text_of("err.txt");
    EXPECT_TRUE(run.terminal_restored());
    std::this_thread::sleep_for(200ms);
    const std::vector<int16_t> heard = recording.stop();
    const auto last_loud = std::find_if(
        heard.rbegin(), heard.rend(), [](int16_t sample) { return std::abs(int(sample)) >= LOUD; });
    ASSERT_NE(last_loud, heard.rend());
    const size_t index = size_t(heard.rend() - last_loud - 1);
    latencies.push_back(std::chrono::duration_cast<milliseconds>(
        std::max(recording.arrival_of(index) - pressed, SteadyTime::duration{})));
  }
  // The median of three, since the host is shared.
  std::sort(latencies.begin(), latencies.end());
  EXPECT_LE(latencies[1], ESC_TO_SILENCE_LIMIT)
      << latencies[0].count() << ", " << latencies[1].count() << ", " << latencies[2].count()
      << " ms";
}

// The status line's time is what is heard: each new second shows when the
// sound of that second reaches the sink, the device's latency taken off.
TEST_P(LiveServer, TheStatusLineShowsTheTimeThatIsHeard) {
  const std::unique_ptr<SoundServer> server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  const std::string soundfile = long_file(6);
  MonitorRecording recording;
  recording.start(*server);
  // korvus with its stderr, and so its status line, on a terminal.
  std::vector<std::string> argv = korvus_command(*server, soundfile);
  std::vector<std::string> environment = server->client_environment();
  winsize size{};
  size.ws_col = 200;
  size.ws_row = 40;
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (std::string& setting : environment) ::putenv(setting.data());
    std::vector<char*> args;
    for (std::string& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  // When each "0:0N / " first came.
  std::vector<SteadyTime> shown(6);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int status = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{master, POLLIN, 0};
    if (::poll(&readable, 1, 5) > 0) {
      char buffer[4096];
      const ssize_t count = ::read(master, buffer, sizeof buffer);
      const SteadyTime now = std::chrono::steady_clock::now();
      if (count > 0) text.append(buffer, size_t(count));
      for (size_t second = 1; second < shown.size(); ++second) {
        if (shown[second] == SteadyTime{} &&
            text.find("0:0" + std::to_string(second) + " / ") != std::string::npos) {
          shown[second] = now;
        }
      }
    }
    if (::waitpid(child, &status, WNOHANG) == child) break;
  }
  ::close(master);
  const std::vector<int16_t> heard = recording.stop();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The file sounds from its first code on: its first loud sample at the
  // sink is second 0 of its play time.
  SteadyTime sounding{};
  const auto first = std::find_if(heard.begin(), heard.end(),
                                  [](int16_t sample) { return std::abs(int(sample)) >= LOUD; });
  ASSERT_NE(first, heard.end());
  sounding = recording.arrival_of(size_t(first - heard.begin()));
  std::vector<milliseconds> early;
  for (size_t second = 1; second < shown.size(); ++second) {
    ASSERT_NE(shown[second], SteadyTime{})
        << "0:0" << second << " never shown in "
        << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    early.push_back(std::chrono::duration_cast<milliseconds>(
        sounding + std::chrono::seconds(second) - shown[second]));
  }
  std::sort(early.begin(), early.end());
  std::string all;
  for (const milliseconds ms : early) all += std::to_string(ms.count()) + " ";
  // The median, since the host is shared.
  EXPECT_LE(std::chrono::abs(early[early.size() / 2]), 50ms) << "shown early by (ms): " << all;
}

// Space pauses: through korvus's own stream the sink falls silent at once
// (SDL's device plays out what it holds), and Space again plays on.
TEST_P(LiveServer, SpacePausesAndPlaysOn) {
  const std::unique_ptr<SoundServer> server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  MonitorRecording recording;
  TerminalRun run = play_until_heard(*server, long_file(30), err_path(), recording);
  std::this_thread::sleep_for(500ms);
  const SteadyTime pressed = std::chrono::steady_clock::now();
  ASSERT_EQ(::write(run.korvus.pty_master(), " ", 1), 1);
  std::this_thread::sleep_for(1000ms);
  SteadyTime last_loud{};
  ASSERT_TRUE(recording.last_sound(LOUD, last_loud));
  if (GetParam().kind == ServerKind::pulseaudio) {
    EXPECT_LE(std::chrono::duration_cast<milliseconds>(last_loud - pressed), ESC_TO_SILENCE_LIMIT);
  }
  EXPECT_LT(run.korvus.wait(100ms), 0) << "ended while paused: " << text_of("err.txt");
  const size_t before = recording.size();
  ASSERT_EQ(::write(run.korvus.pty_master(), " ", 1), 1);
  SteadyTime sounding{};
  EXPECT_TRUE(recording.wait_for_sound(LOUD, 2000ms, sounding, before)) << "no sound after Space";
  ASSERT_EQ(::write(run.korvus.pty_master(), "q", 1), 1);
  const int status = run.korvus.wait(2000ms);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text_of("err.txt");
  EXPECT_TRUE(run.terminal_restored());
}

// A suspended sink is a device that pauses: through korvus's own stream the
// run waits for it and plays on when it resumes.
TEST_P(LiveServer, ASuspendedSinkIsWaitedFor) {
  if (GetParam().kind != ServerKind::pulseaudio) GTEST_SKIP() << "korvus's own stream only";
  const std::unique_ptr<SoundServer> server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  MonitorRecording recording;
  TerminalRun run = play_until_heard(*server, long_file(30), err_path(), recording);
  // The recorder's last word is the monitor source, named after the sink.
  std::string monitor = server->recorder_command(std::chrono::milliseconds(10)).back();
  const std::string sink = monitor.substr(0, monitor.rfind(".monitor"));
  std::string environment;
  for (const std::string& setting : server->client_environment()) environment += setting + " ";
  const auto suspend = [&](int on) {
    return std::system(
        (environment + "pactl suspend-sink " + sink + " " + std::to_string(on) + " >/dev/null 2>&1")
            .c_str());
  };
  ASSERT_EQ(suspend(1), 0);
  EXPECT_LT(run.korvus.wait(2500ms), 0)
      << "ended while the sink was suspended: " << text_of("err.txt");
  const size_t before = recording.size();
  ASSERT_EQ(suspend(0), 0);
  SteadyTime sounding{};
  EXPECT_TRUE(recording.wait_for_sound(LOUD, 3000ms, sounding, before)) << "no sound on resume";
  ASSERT_EQ(::write(run.korvus.pty_master(), "\x1b", 1), 1);
  const int status = run.korvus.wait(2000ms);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text_of("err.txt");
}

// A server that is gone ends the run and says so. Through korvus's own
// PulseAudio stream, a stopped server is waited for while its connection
// stands, and ESC still acts; SDL's PipeWire driver cannot tell a stopped
// server from a gone one, and gives up after a second.
TEST_P(LiveServer, ServerGoneEndsTheRunAStoppedOneIsWaitedFor) {
  const std::string soundfile = long_file(30);
  const bool own_stream = GetParam().kind == ServerKind::pulseaudio;
  const struct {
    const char* what;
    int signal;       // sent to the server
    bool press_esc;   // then ESC on the terminal
    int exit_status;  // -1: still waiting
  } cases[] = {
      {"killed", SIGKILL, false, 1},
      {"stopped, no ESC", SIGSTOP, false, own_stream ? -1 : 1},
      {"stopped, then ESC", SIGSTOP, true, 0},
  };
  const std::string gone = own_stream ? "the sound server went away" : "it took nothing for 1 s";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<SoundServer> server = start();
    ASSERT_TRUE(server->ok()) << server->error();
    MonitorRecording recording;
    TerminalRun run = play_until_heard(*server, soundfile, err_path(), recording);
    std::this_thread::sleep_for(300ms);
    recording.stop();
    ::kill(server->pid(), c.signal);
    if (c.press_esc) {
      ASSERT_EQ(::write(run.korvus.pty_master(), "\x1b", 1), 1);
    }
    int status = run.korvus.wait(2000ms);
    ::kill(server->pid(), SIGCONT);
    if (c.exit_status < 0) {
      // Still waiting 2 s later; once the server goes on, so does the run.
      EXPECT_LT(status, 0) << text_of("err.txt");
      recording.start(*server);
      SteadyTime sounding{};
      EXPECT_TRUE(recording.wait_for_sound(LOUD, 3000ms, sounding)) << "no sound after SIGCONT";
      ASSERT_EQ(::write(run.korvus.pty_master(), "\x1b", 1), 1);
      status = run.korvus.wait(2000ms);
    }
    ASSERT_GE(status, 0) << "still running 2 s later";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), std::max(c.exit_status, 0)) << text_of("err.txt");
    if (c.exit_status > 0) {
      EXPECT_NE(text_of("err.txt").find("korvus: the audio device stopped taking sound: " +
                                        (c.signal == SIGKILL ? gone : "it took nothing for 1 s")),
                std::string::npos)
          << text_of("err.txt");
    }
    EXPECT_TRUE(run.terminal_restored());
  }
}

// Ctrl-Z and fg, or SIGSTOP and SIGCONT: the device had no chance to play
// while the run was stopped, which is no stall of the device.
TEST_P(LiveServer, AStoppedAndContinuedRunPlaysOn) {
  const std::unique_ptr<SoundServer> server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  MonitorRecording recording;
  TerminalRun run = play_until_heard(*server, long_file(30), err_path(), recording);
  std::this_thread::sleep_for(300ms);
  run.korvus.signal(SIGSTOP);
  std::this_thread::sleep_for(2500ms);
  const size_t before_continue = recording.size();
  run.korvus.signal(SIGCONT);
  SteadyTime sounding{};
  EXPECT_TRUE(recording.wait_for_sound(LOUD, 2000ms, sounding, before_continue))
      << "no sound after the run continued";
  EXPECT_LT(run.korvus.wait(1500ms), 0) << text_of("err.txt");
  ASSERT_EQ(::write(run.korvus.pty_master(), "\x1b", 1), 1);
  const int status = run.korvus.wait(2000ms);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text_of("err.txt");
  EXPECT_TRUE(run.terminal_restored());
}

INSTANTIATE_TEST_SUITE_P(, LiveServer,
                         ::testing::Values(ServerCase{ServerKind::pulseaudio, 44100},
                                           ServerCase{ServerKind::pipewire, 48000}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) {
                           return name_of(info.param.kind);
                         });

}  // namespace
}  // namespace korvus::testing
