// The encoder's input path on any bytes: libsndfile reads them as a
// recording (or refuses them), and whatever it gives is mixed, resampled,
// levelled and encoded; the first byte picks the type and device.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "encode/conditioning.h"
#include "encode/encoder.h"
#include "encode/recording.h"
#include "format/soundfile.h"

namespace {
// Enough sound for several windows of the delta search, little enough to stay fast.
constexpr size_t MAX_SAMPLES = 12000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using namespace korvus::encode;
  const uint8_t choice = data[0];
  ReadRecording read = read_recording_from_memory({data + 1, size - 1}, "input");
  if (!read.error.empty()) return 0;
  std::vector<float>& mono = read.recording.mono;
  if (mono.size() > MAX_SAMPLES) mono.resize(MAX_SAMPLES);
  EncodeSettings settings;
  settings.file_type = choice & 0x03;
  settings.playback.target = (choice & 0x04) != 0 ? Target::blaster : Target::speaker;
  settings.playback.volume = static_cast<uint8_t>(1 + (choice >> 4) % 9);
  settings.playback.divisor = (choice & 0x08) != 0 ? 16 : 255;
  settings.scramble_start = korvus::builtin_scramble_start(settings.file_type);
  std::vector<float> signal;
  try {
    signal = resample(mono, read.recording.rate_hz, signal_rate_hz(settings));
  } catch (const std::runtime_error&) {
    return 0;  // the program reports it
  }
  apply_level(signal, {});
  const std::vector<uint8_t> file = encode_soundfile(signal, settings);
  if (file.size() <= korvus::SOUNDFILE_HEADER_BYTES) __builtin_trap();
  return 0;
}
