// Writes the seed files that fuzz/make_seeds.sh cannot make with the shell:
// short recordings in every container libsndfile writes (WAV in several
// sample formats, FLAC, Ogg Vorbis, AIFF) and soundfiles of every type from
// the encoder. Usage: seed_writer DIR
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "format/soundfile.h"

namespace {

// Written out here because standard C++ does not promise M_PI in cmath.
constexpr double PI = 3.14159265358979323846;

// A 440 Hz sine that starts under a peak of 0.6 and fades by a factor of e cubed, about 20, each
// second. Samples are interleaved and the channels of a frame carry the same value; channels must
// not be zero, as it is a divisor below.
std::vector<float> tone(size_t frames, int channels, double rate_hz) {
  std::vector<float> samples(frames * size_t(channels));
  for (size_t index = 0; index < samples.size(); ++index) {
    // The integer division turns a sample index into a frame number: in stereo, indexes 6 and 7
    // both give frame 3 and so the same time.
    const double time = double(index / size_t(channels)) / rate_hz;
    samples[index] = float(0.6 * std::sin(2 * PI * 440 * time) * std::exp(-3 * time));
  }
  return samples;
}

bool write_recording(const std::string& path, int format, int rate_hz, int channels,
                     size_t frames) {
  // Zeroed first, so that the fields not set below hold no stray values when libsndfile reads
  // them.
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    // There is no handle to ask after a failed open, and with a null one sf_strerror describes
    // that last failure.
    std::fprintf(stderr, "seed_writer: %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  const std::vector<float> samples = tone(frames, channels, rate_hz);
  // The count is in frames, not samples: 600 stereo frames take 1200 floats from the buffer.
  sf_writef_float(file, samples.data(), sf_count_t(frames));
  // Closing also completes the header and frees the handle; zero means success.
  return sf_close(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: seed_writer DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  struct Recording {
    const char* name;
    int format;
    int rate_hz;
    int channels;
    size_t frames;
  };
  const Recording recordings[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 800},
      {"stereo24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, 600},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 192000, 1, 900},
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 1, 400},
      {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1, 400},
      {"rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 22050, 1, 300},
      {"mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, 1200},
      {"stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 2, 700},
      {"mono.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1, 2000},
      {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16000, 1, 500},
      {"stereo.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 32000, 2, 300},
      {"one_frame.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 1},
  };
  bool written = true;
  for (const Recording& recording : recordings) {
    // The call stands to the left of &&, so a recording is still tried after an earlier one
    // failed, while one failure keeps written false to the end.
    written = write_recording(dir + "/recording-" + recording.name, recording.format,
                              recording.rate_hz, recording.channels, recording.frames) &&
              written;
  }
  // A soundfile of each type and both devices, from the encoder.
  for (uint8_t type = 0; type <= 3; ++type) {
    for (const bool blaster : {false, true}) {
      korvus::encode::EncodeSettings settings;
      settings.file_type = type;
      settings.playback.target =
          blaster ? korvus::encode::Target::blaster : korvus::encode::Target::speaker;
      settings.playback.divisor = 60;
      settings.scramble_start = korvus::builtin_scramble_start(type);
      // Asked once type, target and divisor are set, because the rate is worked out from the
      // settings.
      const double rate_hz = korvus::encode::signal_rate_hz(settings);
      // A quarter of a second of mono sound: at 8000 Hz that would be 2000 frames.
      const std::vector<float> signal = tone(size_t(rate_hz / 4), 1, rate_hz);
      const std::vector<uint8_t> file = korvus::encode::encode_soundfile(signal, settings);
      const std::string name = dir + "/soundfile-type" + std::to_string(type) +
                               (blaster ? "-blaster" : "-speaker") + ".kvs";
      // The stream is a temporary, so the file is flushed and closed at the end of this statement.
      std::ofstream(name, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
  }
  return written ? 0 : 1;
}
