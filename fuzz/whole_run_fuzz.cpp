// A whole run of korvus on arbitrary soundfile bytes and up to two option
// arguments: front end, engine and virtual PC, rendered to a sink that
// drops the samples. Playback is stopped by ESC once the virtual clock
// passes a cap, so every input ends.
//
// Input layout: byte 0 holds flags (bit 0: no card at 220h; bits 1-2: how
// many option arguments, 0 to 2), bytes 1 and 2 the lengths of the option
// arguments, then the arguments' bytes, then the soundfile.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_path.h"
#include "frontend/frontend.h"
#include "host/run.h"
#include "host/runtime.h"
#include "pc/virtual_pc.h"
#include "system/system.h"

namespace {

// Virtual time played before ESC: long enough to stream past the first
// ring of a 400000-byte buffer at the lowest divisors.
constexpr korvus::timeline::VirtualTime PLAY_CAP_UNITS = 3 * korvus::timeline::UNITS_PER_SECOND;
constexpr uint32_t RATE_HZ = 8000;
constexpr size_t FLAGS_AND_LENGTHS_BYTES = 3;

class NullSink final : public korvus::audio::SampleSink {
 public:
  bool write(std::span<const int16_t>) override { return true; }
  std::string error() const override { return {}; }
};

// ESC once the cap has passed, and again at intervals: the player takes it
// only while its key handler is hooked.
class CappedKeys final : public korvus::pc::KeySource {
 public:
  explicit CappedKeys(const korvus::pc::VirtualPc& pc) : pc_(pc) {}
  std::optional<uint8_t> poll_key() override {
    const korvus::timeline::VirtualTime now = pc_.now();
    if (now < PLAY_CAP_UNITS || now < next_escape_) return std::nullopt;
    next_escape_ = now + ESCAPE_INTERVAL_UNITS;
    return korvus::pc::KEY_ESC;
  }

 private:
  static constexpr korvus::timeline::VirtualTime ESCAPE_INTERVAL_UNITS =
      korvus::timeline::UNITS_PER_SECOND / 10;
  const korvus::pc::VirtualPc& pc_;
  korvus::timeline::VirtualTime next_escape_ = 0;
};

// Renders the run's sound from the start of the engine, as korvus does.
class NullAudio final : public korvus::RunObserver {
 public:
  explicit NullAudio(korvus::pc::VirtualPc& pc) : pc_(pc) {}
  ~NullAudio() override {
    if (!path_) return;
    pc_.flush();
    pc_.set_device_sink(nullptr);
    path_->finish(pc_.now());
  }
  bool engine_started(const korvus::FrontEndState&) override {
    path_.emplace(RATE_HZ, sink_, pc_.speaker_level(), pc_.dac_level());
    pc_.flush();
    pc_.set_device_sink(&*path_);
    return true;
  }

 private:
  korvus::pc::VirtualPc& pc_;
  NullSink sink_;
  std::optional<korvus::audio::AudioPath> path_;
};

// A directory of this process's own, so that parallel jobs do not meet.
const std::string& soundfile_stem() {
  static const std::string stem = [] {
    char directory[] = "/tmp/korvus-fuzz-XXXXXX";
    if (mkdtemp(directory) == nullptr) abort();
    return std::string(directory) + "/in";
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

  korvus::pc::PcConfig config;
  config.card = (flags & 1) != 0 ? korvus::pc::Card::none : korvus::pc::Card::sound_blaster;
  korvus::pc::VirtualPc pc(config);
  CappedKeys keys(pc);
  pc.set_key_source(&keys);
  korvus::host::LinuxRuntime runtime(pc.files(), null_console());
  korvus::System system(pc, pc);
  korvus::host::use_virtual_pc_forms(system);
  NullAudio audio(pc);
  korvus::run_player(system, runtime, arguments, audio);
  return 0;
}
