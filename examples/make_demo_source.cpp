// Writes the demo's source recording: a short melody synthesised here, with
// a spoken sentence (a WAV file from espeak-ng) laid over it.
//   korvus-make-demo-source SPEECH.wav OUTPUT.wav
// examples/make-demo.sh runs it and encodes the result as examples/demo.kvs.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr int RATE_HZ = 44100;
constexpr double BEAT_SECONDS = 0.3;
constexpr double SPEECH_START_SECONDS = 2.4;
constexpr double TAIL_SECONDS = 1.5;  // melody after the speech ends
constexpr double SPEECH_GAIN = 0.9;
constexpr double MELODY_GAIN = 0.35;
constexpr double LIMITER_DRIVE = 3.0;

// A chord progression of four bars in A minor: the bass note and the notes
// of the broken chord above it, as MIDI note numbers.
struct Bar {
  int bass;
  int chord[4];
};
constexpr Bar BARS[] = {
    {45, {69, 72, 76, 72}},  // Am
    {41, {69, 72, 77, 72}},  // F
    {48, {67, 72, 76, 72}},  // C
    {43, {67, 71, 74, 71}},  // G
};
constexpr int BEATS_PER_BAR = 8;

double note_hz(int midi_note) { return 440.0 * std::pow(2.0, (midi_note - 69) / 12.0); }

// A plucked tone: a few harmonics under an exponential decay, with a short
// attack so that it does not click.
void add_pluck(std::vector<float>& out, double start_s, double hz, double gain, double decay_s) {
  const auto first = static_cast<size_t>(start_s * RATE_HZ);
  const auto length = static_cast<size_t>(decay_s * 5 * RATE_HZ);
  for (size_t n = 0; n < length && first + n < out.size(); ++n) {
    const double t = double(n) / RATE_HZ;
    const double envelope = std::min(1.0, t / 0.005) * std::exp(-t / decay_s);
    double tone = 0;
    for (int harmonic = 1; harmonic <= 4; ++harmonic) {
      tone += std::sin(2 * std::numbers::pi * hz * harmonic * t) / (harmonic * harmonic);
    }
    out[first + n] += static_cast<float>(gain * envelope * tone);
  }
}

std::vector<float> read_mono(const char* path, int& rate_hz) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<size_t>(info.frames));
  for (size_t n = 0; n < mono.size(); ++n) mono[n] = frames[n * size_t(info.channels)];
  rate_hz = info.samplerate;
  return mono;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvus-make-demo-source SPEECH.wav OUTPUT.wav\n");
    return 2;
  }
  int speech_rate_hz = 0;
  const std::vector<float> speech = read_mono(argv[1], speech_rate_hz);
  if (speech.empty()) {
    std::fprintf(stderr, "korvus-make-demo-source: cannot read '%s'\n", argv[1]);
    return 1;
  }
  const double speech_seconds = double(speech.size()) / speech_rate_hz;
  const double total_seconds = SPEECH_START_SECONDS + speech_seconds + TAIL_SECONDS;
  std::vector<float> out(static_cast<size_t>(total_seconds * RATE_HZ), 0.0f);

  const int beats = static_cast<int>(total_seconds / BEAT_SECONDS) - 4;
  for (int beat = 0; beat < beats; ++beat) {
    const Bar& bar = BARS[(beat / BEATS_PER_BAR) % 4];
    const double start = beat * BEAT_SECONDS;
    if (beat % 4 == 0) add_pluck(out, start, note_hz(bar.bass), 0.5, 0.5);
    add_pluck(out, start, note_hz(bar.chord[beat % 4]), 0.25, 0.18);
  }
  // The speech over the melody, linearly resampled to the melody's rate.
  for (size_t n = 0; n < out.size(); ++n) {
    out[n] *= static_cast<float>(MELODY_GAIN);
    const double position = (double(n) / RATE_HZ - SPEECH_START_SECONDS) * speech_rate_hz;
    if (position < 0 || position + 1 >= double(speech.size())) continue;
    const auto k = static_cast<size_t>(position);
    const double fraction = position - double(k);
    out[n] +=
        static_cast<float>(SPEECH_GAIN * (speech[k] * (1 - fraction) + speech[k + 1] * fraction));
  }
  // A soft limiter: the speaker has few levels to spare, so the quiet
  // syllables are raised towards the peaks.
  float peak = 0;
  for (const float sample : out) peak = std::max(peak, std::fabs(sample));
  for (float& sample : out) {
    sample =
        static_cast<float>(std::tanh(LIMITER_DRIVE * sample / peak) / std::tanh(LIMITER_DRIVE));
  }
  // The melody fades out over its last beats.
  const auto fade = static_cast<size_t>(1.0 * RATE_HZ);
  for (size_t n = 0; n < fade && n < out.size(); ++n) {
    out[out.size() - 1 - n] *= static_cast<float>(double(n) / double(fade));
  }

  SF_INFO info{};
  info.samplerate = RATE_HZ;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(argv[2], SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "korvus-make-demo-source: cannot write '%s': %s\n", argv[2],
                 sf_strerror(nullptr));
    return 1;
  }
  sf_writef_float(file, out.data(), sf_count_t(out.size()));
  sf_close(file);
  return 0;
}
