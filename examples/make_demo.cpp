// Writes the bundled demo soundfile: a short tune in the masked 4-bit
// format, for the player's README command and for trying korvus out.
//   korvus-make-demo examples/demo.kvs
#include <cmath>
#include <cstdio>
#include <vector>

#include "stream/soundfile.h"

namespace {

constexpr uint8_t DEMO_DIVISOR = 80;  // 14914 codes per second
constexpr double CODE_RATE_HZ = 1193184.0 / DEMO_DIVISOR;
constexpr double NOTE_SECONDS = 0.28;

// A rising and falling arpeggio, in Hz.
constexpr double TUNE[] = {262, 330, 392, 523, 659, 784, 1047, 784, 659, 523, 392, 330, 262};

// One code of 0 to 15 per sample: a square-ish tone under a decaying envelope.
std::vector<uint8_t> tune_codes() {
  std::vector<uint8_t> codes;
  const auto samples_per_note = static_cast<size_t>(NOTE_SECONDS * CODE_RATE_HZ);
  for (double frequency : TUNE) {
    for (size_t n = 0; n < samples_per_note; ++n) {
      const double t = static_cast<double>(n) / CODE_RATE_HZ;
      const double envelope = std::exp(-4.0 * t / NOTE_SECONDS);
      const double tone = std::sin(2 * M_PI * frequency * t) > 0 ? 1.0 : -1.0;
      const double level = 7.5 + 7.0 * envelope * tone;
      codes.push_back(static_cast<uint8_t>(std::lround(level)));
    }
  }
  if (codes.size() % 2 != 0) codes.push_back(7);
  return codes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvus-make-demo OUTPUT.kvs\n");
    return 2;
  }
  std::vector<uint8_t> file(korvus::SOUNDFILE_HEADER_BYTES, 0);
  file[0] = DEMO_DIVISOR;
  file[6] = korvus::SF_CONVERTED_SB;

  // Each stored nibble is the code XOR the mask of the counter stepped once
  // per nibble, as the player unmasks it.
  uint8_t counter = korvus::SCRAMBLE_START_CONVERTED_SB;
  const std::vector<uint8_t> codes = tune_codes();
  for (size_t i = 0; i < codes.size(); i += 2) {
    korvus::scramble_step(counter);
    const uint8_t high = codes[i] ^ korvus::code_mask(counter);
    korvus::scramble_step(counter);
    const uint8_t low = codes[i + 1] ^ korvus::code_mask(counter);
    file.push_back(static_cast<uint8_t>(high << 4 | low));
  }

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
