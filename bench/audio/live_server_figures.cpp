// Live playback's figures against paplay on the same private PulseAudio
// server: launch to sound at the sink, a stop (ESC, Ctrl-C) to silence at
// the sink, and the CPU and wake-ups over a run. Medians of several runs.
//   korvus-live-figures [KORVUS_BINARY [RUNS]]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/live_server/sound_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvus::testing::Child;
using korvus::testing::MonitorRecording;
using korvus::testing::PulseServer;
using korvus::testing::SteadyTime;

constexpr int16_t LOUD = 256;
constexpr uint32_t RATE_HZ = 44100;
// CPU and wake-ups are counted over this part of a run, once it plays steadily.
constexpr auto COUNT_FROM = 3s;
constexpr auto COUNT_FOR = 12s;

double ms_between(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// CPU ticks and context switches (each a wake-up of a thread) of a process.
struct Usage {
  double cpu_seconds = 0;
  double switches = 0;
};

Usage usage_of(pid_t pid) {
  Usage usage;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.find("voluntary_ctxt_switches:") != std::string::npos) {
        usage.switches += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis; utime and stime are the
  // 14th and 15th of the line.
  std::vector<std::string> fields;
  std::string field;
  for (std::istringstream rest(text.substr(text.rfind(')') + 2)); rest >> field;) {
    fields.push_back(field);
  }
  if (fields.size() > 13) {
    usage.cpu_seconds =
        (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
  }
  return usage;
}

struct Player {
  std::string name;
  std::vector<std::string> argv;
  bool on_pty = false;
  // Stops the player as a user would.
  std::function<void(Child&)> stop;
};

struct Figures {
  std::vector<double> launch_ms, stop_ms, cpu_percent, wakeups_per_second;
};

// One run. Timed, it records the sink to time the launch and the stop
// (which needs a sink that runs steadily); untimed, nothing else is
// connected, since a recording runs the sink at its own short latency. CPU
// and wake-ups in either case.
void measure_once(const PulseServer& server, const Player& player, bool timed, Figures& figures) {
  MonitorRecording recording;
  size_t before = 0;
  if (timed) {
    recording.start(server.client_environment(), server.monitor_source(), RATE_HZ);
    std::this_thread::sleep_for(200ms);  // what the sink held before has passed
    before = recording.size();
  }
  Child child(player.argv, server.client_environment(), -1, player.on_pty);
  SteadyTime sounding{};
  if (timed) {
    if (!recording.wait_for_sound(LOUD, 5000ms, sounding, before)) {
      std::fprintf(stderr, "%s: no sound at the sink\n", player.name.c_str());
      return;
    }
    figures.launch_ms.push_back(ms_between(child.started(), sounding));
  }
  std::this_thread::sleep_until(child.started() + COUNT_FROM);
  const Usage first = usage_of(child.pid());
  std::this_thread::sleep_for(COUNT_FOR);
  const Usage second = usage_of(child.pid());
  const double seconds = std::chrono::duration<double>(COUNT_FOR).count();
  figures.cpu_percent.push_back(100 * (second.cpu_seconds - first.cpu_seconds) / seconds);
  figures.wakeups_per_second.push_back((second.switches - first.switches) / seconds);
  const SteadyTime stopped = std::chrono::steady_clock::now();
  player.stop(child);
  child.wait(3000ms);
  std::this_thread::sleep_for(300ms);
  SteadyTime silent{};
  if (timed && recording.last_sound(LOUD, silent)) {
    figures.stop_ms.push_back(std::max(0.0, ms_between(stopped, silent)));
  }
}

std::string shown(double value, const char* format) {
  if (value < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void print_row(const std::string& name, const Figures& figures) {
  std::printf("| %s | %s | %s | %s | %s |\n", name.c_str(),
              shown(median(figures.launch_ms), "%.1f").c_str(),
              shown(median(figures.stop_ms), "%.1f").c_str(),
              shown(median(figures.cpu_percent), "%.2f").c_str(),
              shown(median(figures.wakeups_per_second), "%.1f").c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string korvus = argc > 1 ? argv[1] : KORVUS_BINARY;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path scratch =
      fs::temp_directory_path() / ("korvus-live-figures-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const std::string soundfile = (scratch / "LONG.kvs").string();
  const std::string wav = (scratch / "long.wav").string();
  const std::string make = std::string(KORVUS_MAKE_BENCH_FILE) + " 20 4 " + soundfile;
  const std::string render =
      korvus + " --rate=44100 --output=" + wav + " " + soundfile + " >/dev/null";
  if (std::system(make.c_str()) != 0 || std::system(render.c_str()) != 0) return 1;

  const auto interrupt = [](Child& child) { child.signal(SIGINT); };
  const auto escape = [](Child& child) {
    [[maybe_unused]] const ssize_t written = ::write(child.pty_master(), "\x1b", 1);
  };
  const Player players[] = {
      {"korvus, ESC", {korvus, soundfile}, true, escape},
      {"korvus, Ctrl-C", {korvus, soundfile}, false, interrupt},
      {"paplay, Ctrl-C", {"paplay", wav}, false, interrupt},
  };
  std::printf(
      "| player, stop, sink | launch to sound (ms) | stop to silence (ms) | "
      "CPU (%% of a core) | wake-ups/s |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const bool steady_sink : {true, false}) {
    // A sink that runs at 10 ms for another client and is recorded, or one
    // at the pace of the player alone (whose launch and stop would be the
    // idle sink's, not the player's).
    PulseServer server(RATE_HZ, steady_sink);
    if (!server.ok()) {
      std::fprintf(stderr, "%s\n", server.error().c_str());
      return 1;
    }
    for (const Player& player : players) {
      if (!steady_sink && player.on_pty) continue;
      Figures figures;
      for (int run = 0; run < runs; ++run) measure_once(server, player, steady_sink, figures);
      print_row(player.name + (steady_sink ? ", sink at 10 ms" : ", sink at its own pace"),
                figures);
    }
  }
  std::printf("(medians of %d runs each; a private PulseAudio server, null sink at %u Hz)\n", runs,
              RATE_HZ);
  fs::remove_all(scratch);
  return 0;
}
