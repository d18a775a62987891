// The finder on files that korvus-encode makes from real recordings: spoken
// words from espeak-ng and a studio recording of a voice from alsa-utils,
// every type that is masked, both targets, all 256 starting values.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "format/scramble_finder.h"
#include "format/soundfile.h"
#include "tests/encode/encode_scratch.h"

namespace korvus {
namespace {

constexpr const char* VOICE_RECORDING = "/usr/share/sounds/alsa/Front_Center.wav";
constexpr double SOUND_SECONDS = 0.5;
// korvus-encode's default: 22096 codes a second.
constexpr double CODES_PER_SECOND = 1193184.0 / 54;

class ScrambleDetection : public testing::EncodeScratch {
 protected:
  // Writes the recording to name without its leading quiet, so that the
  // first half second of the file is half a second of sound.
  void write_sound_from(const std::string& recording, const std::string& name) {
    SF_INFO info{};
    SNDFILE* file = sf_open(recording.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << recording << ": " << sf_strerror(nullptr);
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    float peak = 0;
    for (const float sample : frames) peak = std::max(peak, std::fabs(sample));
    size_t first = 0;
    while (first < frames.size() && std::fabs(frames[first]) < peak / 20) ++first;
    first -= first % static_cast<size_t>(info.channels);
    write_wav(name, std::vector<float>(frames.begin() + static_cast<long>(first), frames.end()),
              info.samplerate, info.channels);
  }

  // The recordings, as WAV files in the scratch folder.
  std::vector<std::string> recordings() {
    // espeak-ng starts PulseAudio's client library, even to write a file,
    // which makes its runtime folder: here, not in the temporary directory.
    EXPECT_EQ(run("env", "XDG_RUNTIME_DIR='" + scratch_.string() +
                             "' espeak-ng -w spoken.wav 'Soundfiles from old archives play "
                             "again, whatever their encoder chose to start with.'"),
              0)
        << read_text("err.txt");
    write_sound_from(path("spoken.wav"), "speech.wav");
    write_sound_from(VOICE_RECORDING, "voice.wav");
    return {"speech.wav", "voice.wav"};
  }
};

TEST_F(ScrambleDetection, FindsEveryStartOfEveryMaskedTypeFromHalfASecond) {
  const auto bytes = static_cast<size_t>(SOUND_SECONDS * CODES_PER_SECOND / 2);
  for (const std::string& recording : recordings()) {
    for (const unsigned file_type : {0u, 2u, 3u}) {
      for (const std::string target : {"speaker", "blaster"}) {
        const std::string case_name =
            recording + " type " + std::to_string(file_type) + " for the " + target;
        ASSERT_EQ(encode("--type=" + std::to_string(file_type) + " --target=" + target + " " +
                         recording + " out.kvs"),
                  0)
            << case_name << ": " << read_text("err.txt");
        const std::vector<uint8_t> file = read_bytes("out.kvs");
        ASSERT_GT(file.size(), SOUNDFILE_HEADER_BYTES + bytes) << case_name;
        const std::vector<uint8_t> built_in(file.begin() + SOUNDFILE_HEADER_BYTES,
                                            file.begin() + SOUNDFILE_HEADER_BYTES + bytes);
        const auto type = static_cast<uint8_t>(file_type);
        // Type 0 sound decodes from the start 128 away as another sound,
        // which may be the smoother (see ScrambleFinder); of the two, the
        // built-in value is kept.
        const uint8_t builtin = builtin_scramble_start(type);
        const bool pair_keeps_builtin = type == SF_CONVERTED_SB;
        int found = 0;
        double lowest_confidence = 1;
        for (unsigned start = 0; start < 256; ++start) {
          std::vector<uint8_t> payload = built_in;
          remask_payload(payload, builtin, static_cast<uint8_t>(start));
          const ScrambleGuess guess = find_scramble_start(type, payload);
          const unsigned expected =
              pair_keeps_builtin && start == (builtin ^ 0x80u) ? builtin : start;
          found += chosen_scramble_start(type, guess) == expected;
          lowest_confidence = std::min(lowest_confidence, guess.confidence);
        }
        EXPECT_EQ(found, 256) << case_name;
        EXPECT_GE(lowest_confidence, SCRAMBLE_CONFIDENT) << case_name;
      }
    }
  }
}

// Masking is applied after the codes are chosen, so a file written with
// another start is the built-in one remasked.
TEST_F(ScrambleDetection, RemaskingGivesWhatTheEncoderWritesForThatStart) {
  write_sound_from(VOICE_RECORDING, "voice.wav");
  for (const std::string type : {"0", "2", "3"}) {
    ASSERT_EQ(encode("--type=" + type + " voice.wav built-in.kvs"), 0) << read_text("err.txt");
    for (const unsigned start : {0u, 77u, 255u}) {
      ASSERT_EQ(encode("--type=" + type + " --scramble-start=" + std::to_string(start) +
                       " voice.wav other.kvs"),
                0);
      std::vector<uint8_t> remasked = read_bytes("built-in.kvs");
      const auto file_type = static_cast<uint8_t>(std::stoi(type));
      remask_payload(std::span(remasked).subspan(SOUNDFILE_HEADER_BYTES),
                     builtin_scramble_start(file_type), static_cast<uint8_t>(start));
      EXPECT_EQ(remasked, read_bytes("other.kvs")) << "type " << type << " start " << start;
    }
  }
}

}  // namespace
}  // namespace korvus
