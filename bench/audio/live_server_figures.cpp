// Live playback's figures against the server's own player on the same
// private server, PulseAudio (paplay) and PipeWire (pw-play): launch to
// sound at the sink, a stop (ESC, Ctrl-C) to silence at the sink, and the
// CPU and wake-ups over a run, with the wake-ups split by thread. Medians
// of several runs in which the players take turns, their ratios to the
// server's own player, and the machine's load before and after.
//   korvus-live-figures [KORVUS_BINARY [RUNS [SERVERS]]]
// SERVERS: "pulseaudio", "pipewire" or both, comma-separated (the default).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/live_server/sound_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvus::testing::Child;
using korvus::testing::MonitorRecording;
using korvus::testing::PipeWireServer;
using korvus::testing::PulseServer;
using korvus::testing::SoundServer;
using korvus::testing::SteadyTime;

constexpr int16_t LOUD = 256;
// CPU and wake-ups are counted over this part of a run, once it plays steadily.
constexpr auto COUNT_FROM = 3s;
constexpr auto COUNT_FOR = 12s;
constexpr int FILE_SECONDS = 20;

double ms_between(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// CPU ticks and context switches (each a wake-up or a preemption of a
// thread) of a process, the switches also by thread: "main", or the
// thread's name (threads of one name together).
struct Usage {
  double cpu_seconds = 0;
  double switches = 0;
  std::map<std::string, double> switches_by_thread;
};

std::string first_line(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

Usage usage_of(pid_t pid) {
  Usage usage;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    double switches = 0;
    while (std::getline(status, line)) {
      // voluntary_ctxt_switches and nonvoluntary_ctxt_switches.
      if (line.find("voluntary_ctxt_switches:") != std::string::npos) {
        switches += std::stod(line.substr(line.find(':') + 1));
      }
    }
    usage.switches += switches;
    const bool main_thread = task.path().filename() == std::to_string(pid);
    usage.switches_by_thread[main_thread ? "main" : first_line(task.path() / "comm")] += switches;
    // The thread's time on a processor, in nanoseconds: far finer than the
    // clock ticks of /proc/PID/stat, which are 0.08 % of a core over a count.
    // A thread that has just ended has no file any more.
    const std::string on_cpu_ns = first_line(task.path() / "schedstat");
    if (!on_cpu_ns.empty()) usage.cpu_seconds += std::stod(on_cpu_ns) / 1e9;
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
  std::map<std::string, std::vector<double>> wakeups_per_second_by_thread;
};

void count_wakeups(const Usage& first, const Usage& second, double seconds, Figures& figures) {
  figures.wakeups_per_second.push_back((second.switches - first.switches) / seconds);
  for (const auto& [thread, switches] : second.switches_by_thread) {
    const auto before = first.switches_by_thread.find(thread);
    const double earlier = before == first.switches_by_thread.end() ? 0 : before->second;
    figures.wakeups_per_second_by_thread[thread].push_back((switches - earlier) / seconds);
  }
}

// One run. Timed, it records the sink to time the launch and the stop
// (which needs a sink that runs steadily); untimed, nothing else is
// connected, since a recording runs the sink at its own short latency. CPU
// and wake-ups in either case.
void measure_once(const SoundServer& server, const Player& player, bool timed, Figures& figures) {
  MonitorRecording recording;
  size_t before = 0;
  if (timed) {
    recording.start(server);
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
  count_wakeups(first, second, seconds, figures);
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

// "name: 12.3, other: 0.5", the threads that wake at least once in ten seconds.
std::string by_thread(const Figures& figures) {
  std::string text;
  for (const auto& [thread, values] : figures.wakeups_per_second_by_thread) {
    if (median(values) < 0.1) continue;
    text += (text.empty() ? "" : ", ") + thread + ": " + shown(median(values), "%.1f");
  }
  return text;
}

// "launch 0.95x, CPU 1.20x, wake-ups 0.80x": the ratios of the medians.
std::string ratio_text(const Figures& player, const Figures& peer) {
  std::string text;
  const auto add = [&text](const char* what, const std::vector<double>& a,
                           const std::vector<double>& b) {
    const double over = median(b);
    if (median(a) < 0 || over <= 0) return;
    text += (text.empty() ? "" : ", ") + std::string(what) + " " + shown(median(a) / over, "%.2f") +
            "x";
  };
  add("launch", player.launch_ms, peer.launch_ms);
  add("CPU", player.cpu_percent, peer.cpu_percent);
  add("wake-ups", player.wakeups_per_second, peer.wakeups_per_second);
  return text;
}

std::string load_average() {
  std::string line = first_line("/proc/loadavg");
  return line.substr(0, line.rfind(' '));
}

// A server's part of the table: a sink that runs steadily and is recorded,
// then one at the pace of the player alone (whose launch and stop would be
// the idle sink's, not the player's, and are not timed).
struct Section {
  std::string recorded_label, alone_label;
  uint32_t rate_hz;
  std::function<std::unique_ptr<SoundServer>(bool recorded)> start;
};

// The players on `server`: korvus stopped by ESC and by Ctrl-C, korvus with
// its fixed device gain (no first pass to measure the loudness before the
// sound starts), and the server's own player of the same sound.
std::vector<Player> players_on(const SoundServer& server, const std::string& korvus,
                               const std::string& soundfile, const std::string& wav) {
  const auto interrupt = [](Child& child) { child.signal(SIGINT); };
  const auto escape = [](Child& child) {
    [[maybe_unused]] const ssize_t written = ::write(child.pty_master(), "\x1b", 1);
  };
  std::vector<std::string> korvus_argv = {korvus};
  const std::vector<std::string> options = server.korvus_options();
  korvus_argv.insert(korvus_argv.end(), options.begin(), options.end());
  std::vector<std::string> fixed_gain_argv = korvus_argv;
  fixed_gain_argv.push_back("--normalize=off");
  fixed_gain_argv.push_back(soundfile);
  korvus_argv.push_back(soundfile);
  const std::vector<std::string> peer_argv = server.player_command(wav);
  return {
      {"korvus, ESC", korvus_argv, true, escape},
      {"korvus, Ctrl-C", korvus_argv, false, interrupt},
      {"korvus --normalize=off, Ctrl-C", fixed_gain_argv, false, interrupt},
      {peer_argv[0] + ", Ctrl-C", peer_argv, false, interrupt},
  };
}

bool run_section(const Section& section, const std::string& korvus, const fs::path& scratch,
                 int runs, std::vector<std::string>& splits, std::vector<std::string>& ratios) {
  const std::string soundfile = (scratch / "LONG.kvs").string();
  const std::string wav = (scratch / ("long-" + std::to_string(section.rate_hz) + ".wav")).string();
  const std::string render = korvus + " --rate=" + std::to_string(section.rate_hz) +
                             " --output=" + wav + " " + soundfile + " >/dev/null";
  if (std::system(render.c_str()) != 0) return false;
  for (const bool recorded : {true, false}) {
    const std::unique_ptr<SoundServer> server = section.start(recorded);
    if (!server->ok()) {
      std::fprintf(stderr, "%s\n", server->error().c_str());
      return false;
    }
    std::vector<Player> players = players_on(*server, korvus, soundfile, wav);
    std::erase_if(players, [recorded](const Player& player) { return !recorded && player.on_pty; });
    // The players take turns, so that the machine's load falls on all alike.
    std::vector<Figures> figures(players.size());
    for (int run = 0; run < runs; ++run) {
      for (size_t i = 0; i < players.size(); ++i) {
        measure_once(*server, players[i], recorded, figures[i]);
      }
    }
    const std::string label = recorded ? section.recorded_label : section.alone_label;
    for (size_t i = 0; i < players.size(); ++i) {
      const std::string name = players[i].name + ", " + label;
      print_row(name, figures[i]);
      splits.push_back(name + ": " + by_thread(figures[i]));
    }
    // The last player is the server's own; each korvus row against it.
    for (size_t i = 0; i + 1 < players.size(); ++i) {
      ratios.push_back(players[i].name + " / " + players.back().name + ", " + label + ": " +
                       ratio_text(figures[i], figures.back()));
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string korvus = argc > 1 ? argv[1] : KORVUS_BINARY;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string servers = argc > 3 ? argv[3] : "pulseaudio,pipewire";
  const fs::path scratch =
      fs::temp_directory_path() / ("korvus-live-figures-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const std::string make = std::string(KORVUS_MAKE_BENCH_FILE) + " " +
                           std::to_string(FILE_SECONDS) + " 4 " + (scratch / "LONG.kvs").string();
  if (std::system(make.c_str()) != 0) return 1;

  // PulseAudio's sink at 10 ms is kept so by a silent client, as a sound
  // card runs; PipeWire's graph runs at the recording's quantum (its 5 ms
  // give 128 samples, 2.7 ms).
  const Section sections[] = {
      {"sink at 10 ms", "sink at its own pace", 44100,
       [](bool recorded) { return std::make_unique<PulseServer>(44100, recorded); }},
      {"PipeWire, sink recorded at 2.7 ms", "PipeWire, player alone", 48000,
       [](bool) { return std::make_unique<PipeWireServer>(48000); }},
  };
  const bool wanted[] = {servers.find("pulseaudio") != std::string::npos,
                         servers.find("pipewire") != std::string::npos};
  std::printf(
      "| player, stop, sink | launch to sound (ms) | stop to silence (ms) | "
      "CPU (%% of a core) | wake-ups/s |\n");
  std::printf("|---|---|---|---|---|\n");
  std::vector<std::string> splits;
  std::vector<std::string> ratios;
  const std::string load_before = load_average();
  int status = 0;
  for (size_t i = 0; i < std::size(sections); ++i) {
    if (wanted[i] && !run_section(sections[i], korvus, scratch, runs, splits, ratios)) status = 1;
  }
  std::printf(
      "(medians of %d runs each; private servers with a null sink, PulseAudio's at 44100 Hz, "
      "PipeWire's at 48000 Hz)\n\nWake-ups/s by thread (medians):\n",
      runs);
  for (const std::string& split : splits) std::printf("- %s\n", split.c_str());
  std::printf("\nRatios of the medians to the server's own player (taking turns in each run):\n");
  for (const std::string& ratio : ratios) std::printf("- %s\n", ratio.c_str());
  std::printf("\nLoad average and runnable/all tasks: %s before, %s after\n", load_before.c_str(),
              load_average().c_str());
  fs::remove_all(scratch);
  return status;
}
