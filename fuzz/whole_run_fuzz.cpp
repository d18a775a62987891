// A whole run of korvus on arbitrary soundfile bytes and up to two option
// arguments, through the playback that korvus runs: front end, engine,
// virtual PC and the choice of the mask counter's start, rendered to a
// target that drops the samples. Playback is stopped by ESC once the virtual clock
// passes a cap, so every input ends.
//
// Input layout: byte 0 holds flags (bit 0: no card at 220h; bits 1-2: how
// many option arguments, 0 to 2), bytes 1 and 2 the lengths of the option
// arguments, then the arguments' bytes, then the soundfile.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "pc/key_source.h"
#include "pc/virtual_pc.h"
#include "playback/playback.h"

namespace {

// Virtual time played before ESC: long enough to stream past the first
// ring of a 400000-byte buffer at the lowest divisors.
constexpr korvus::timeline::VirtualTime PLAY_CAP_UNITS = 3 * korvus::timeline::UNITS_PER_SECOND;
constexpr uint32_t RATE_HZ = 8000;
constexpr size_t FLAGS_AND_LENGTHS_BYTES = 3;

// ESC once the cap has passed, and again at intervals: the player takes it
// only while its key handler is hooked.
class CappedRun final : public korvus::playback::PlaybackEvents {
 public:
  void between_batches(korvus::playback::Playback& run) override {
    const korvus::timeline::VirtualTime now = run.now();
    if (now < PLAY_CAP_UNITS || now < next_escape_) return;
    next_escape_ = now + ESCAPE_INTERVAL_UNITS;
    run.press_key(korvus::pc::KEY_ESC);
  }

 private:
  static constexpr korvus::timeline::VirtualTime ESCAPE_INTERVAL_UNITS =
      korvus::timeline::UNITS_PER_SECOND / 10;
  korvus::timeline::VirtualTime next_escape_ = 0;
};

// A directory of this process's own, so that parallel jobs do not meet,
// under TMPDIR; removed when the fuzzer exits at its time limit (a crash
// ends it at once, leaving the directory with the rest of the finding).
const std::string& soundfile_stem() {
  static const std::string directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvus-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern;
  }();
  static const std::string stem = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    });
    return directory + "/in";
  }();
  return stem;
}

std::FILE* null_console() {
  static std::FILE* const console = std::fopen("/dev/null", "w");
  return console;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < FLAGS_AND_LENGTHS_BYTES) return 0;
  const uint8_t flags = data[0];
  const size_t option_count = std::min<size_t>((flags >> 1) & 3, 2);
  std::vector<std::string> arguments{soundfile_stem()};
  size_t at = FLAGS_AND_LENGTHS_BYTES;
  for (size_t index = 0; index < option_count; ++index) {
    const size_t length = std::min<size_t>(data[1 + index], size - at);
    arguments.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  std::ofstream(soundfile_stem() + ".kvs", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(size - at));

  korvus::playback::RunSettings settings;
  settings.player_arguments = arguments;
  settings.card = (flags & 1) != 0 ? korvus::pc::Card::none : korvus::pc::Card::sound_blaster;
  // Rendered, as korvus renders, and dropped.
  settings.audio = korvus::playback::BlockTarget{
      .rate_hz = RATE_HZ, .take = [](std::span<const int16_t>) { return true; }};
  // The batches of a live run, so that the cap is checked often.
  settings.batch_units = korvus::pc::BATCH_UNITS;
  CappedRun events;
  const korvus::playback::PlaybackHost host{.console = null_console(), .events = &events};
  korvus::playback::run_playback(settings, host);
  return 0;
}
