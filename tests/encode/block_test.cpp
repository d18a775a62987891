// The encoder works a block at a time and gives the same file whatever the
// blocks: the resampler, the searches' windows and the packing do not
// depend on where the signal is cut, and korvus-encode gives the same file
// for a recording read from a pipe as from the file itself. A signal in
// the middle of the writing leaves no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encode/conditioning.h"
#include "encode/encoder.h"
#include "encode/quantize.h"
#include "encode_scratch.h"
#include "format/soundfile.h"
#include "test_signal.h"

namespace korvus::encode {
namespace {

// Block sizes, in turn, that cut the signal everywhere: single samples,
// odd sizes, and sizes around the searches' windows.
const std::vector<size_t> BLOCKS = {1, 3, 1000, 4095, 4352 * 2 + 5, 100000};

std::vector<uint8_t> encoded_in_blocks(std::span<const float> signal,
                                       const EncodeSettings& settings, size_t block) {
  std::vector<uint8_t> file;
  SoundfileEncoder encoder(settings, [&](std::span<const uint8_t> bytes) {
    file.insert(file.end(), bytes.begin(), bytes.end());
  });
  for (size_t first = 0; first < signal.size(); first += block) {
    encoder.push(signal.subspan(first, std::min(block, signal.size() - first)));
  }
  encoder.finish();
  EXPECT_EQ(encoder.file_bytes(), file.size());
  return file;
}

TEST(Blocks, TheFileIsTheSameWhateverTheBlockSize) {
  for (const Target target : {Target::speaker, Target::blaster}) {
    for (const uint8_t type : {0, 1, 2, 3}) {
      EncodeSettings settings;
      settings.file_type = type;
      settings.playback.target = target;
      settings.scramble_start = builtin_scramble_start(type);
      // Long enough for several of the searches' windows.
      const std::vector<float> signal = testing::test_signal(signal_rate_hz(settings), 1.2);
      const std::vector<uint8_t> whole = encode_soundfile(signal, settings);
      ASSERT_GT(whole.size(), 5000u);
      for (const size_t block : BLOCKS) {
        EXPECT_EQ(encoded_in_blocks(signal, settings, block), whole)
            << "type " << int(type) << (target == Target::blaster ? ", card" : ", speaker")
            << ", blocks of " << block;
      }
    }
  }
}

TEST(Blocks, TheLevelTypesFileIsTheSameWhateverTheBlocksAndTheSearchThreads) {
  // Long enough for the level search's segments (three of them and a part),
  // which are searched at once on several threads.
  struct Cut {
    size_t block;
    unsigned threads;
  };
  const std::vector<Cut> cuts = {{1, 3}, {4352 * 2 + 5, 2}, {100000, 1}, {100000, 4}};
  for (const Target target : {Target::speaker, Target::blaster}) {
    for (const uint8_t type : {0, 1}) {
      EncodeSettings settings;
      settings.file_type = type;
      settings.playback.target = target;
      settings.scramble_start = builtin_scramble_start(type);
      const std::vector<float> signal = testing::test_signal(signal_rate_hz(settings), 10.0);
      ASSERT_GT(signal.size(), 3 * SegmentedLevelSearch::SEGMENT_CODES);
      const std::vector<uint8_t> whole = encode_soundfile(signal, settings);
      for (const auto& [block, threads] : cuts) {
        settings.search_threads = threads;
        EXPECT_EQ(encoded_in_blocks(signal, settings, block), whole)
            << "type " << int(type) << (target == Target::blaster ? ", card" : ", speaker")
            << ", blocks of " << block << ", " << threads << " threads";
      }
    }
  }
}

TEST(Blocks, TheResampledSignalIsTheSameWhateverTheBlockSize) {
  const std::vector<float> input = testing::test_signal(44100, 2.0);
  const std::vector<float> whole = resample(input, 44100, 22096);
  for (const size_t block : BLOCKS) {
    Resampler resampler(44100, 22096);
    std::vector<float> output;
    for (size_t first = 0; first < input.size(); first += block) {
      resampler.push(
          std::span<const float>(input).subspan(first, std::min(block, input.size() - first)),
          output);
    }
    resampler.finish(output);
    EXPECT_EQ(output, whole) << "blocks of " << block;
  }
}

class BlocksOfTheProgram : public testing::EncodeScratch {};

TEST_F(BlocksOfTheProgram, ARecordingFromAPipeGivesTheSameFile) {
  // A pipe cannot be read twice: the first reading, for the peak, holds it.
  write_wav("in.wav", testing::test_signal(44100, 1.5), 44100);
  ASSERT_EQ(encode("in.wav from-file.kvs"), 0) << read_text("err.txt");
  ASSERT_EQ(
      run("/bin/sh", "-c \"cat in.wav | '" KORVUS_ENCODE_BINARY "' /dev/stdin from-pipe.kvs\""), 0)
      << read_text("err.txt");
  const std::vector<uint8_t> from_file = read_bytes("from-file.kvs");
  EXPECT_GT(from_file.size(), 10000u);
  EXPECT_EQ(read_bytes("from-pipe.kvs"), from_file);
}

TEST_F(BlocksOfTheProgram, AnInterruptedEncodingLeavesNoFileBehind) {
  // Two minutes of sound take korvus-encode a second or so: SIGTERM comes in
  // the middle of it, while the file is being written.
  write_wav("in.wav", testing::test_signal(44100, 120), 44100);
  write_bytes("out.kvs", {1, 2, 3});
  ASSERT_EQ(run("/bin/sh", "-c \"'" KORVUS_ENCODE_BINARY
                           "' --type=2 in.wav out.kvs & pid=\\$!; sleep 0.3; kill -TERM \\$pid; "
                           "wait \\$pid; echo \\$? >status.txt\""),
            0);
  EXPECT_EQ(read_text("status.txt"), "143\n");  // ended by SIGTERM
  std::vector<std::string> names = this->names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"err.txt", "in.wav", "out.kvs", "out.txt", "status.txt"}));
  EXPECT_EQ(read_bytes("out.kvs"), (std::vector<uint8_t>{1, 2, 3}));  // as it was
}

}  // namespace
}  // namespace korvus::encode
