// Our WAV writer against libsndfile, which writes and reads the same
// files: the same bytes for a file without tags, RIFF and RF64, and tags
// and samples that libsndfile reads back.
#include "output/wav_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_scratch.h"

namespace korvus::output {
namespace {

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<int16_t> ramp(size_t count) {
  std::vector<int16_t> samples(count);
  // 7919 is odd, so the values run through all 65536 sample values before any repeats, both
  // extremes included. Sample 0 is -32768, sample 1 is -24849, and sample 9 has wrapped round to
  // -27033.
  for (size_t i = 0; i < count; ++i) samples[i] = int16_t(int(i * 7919 % 65536) - 32768);
  return samples;
}

// Written in blocks of 480 samples, as a render delivers them.
void write_ours(const std::string& path, WavContainer container, uint32_t rate_hz,
                const std::vector<int16_t>& samples, const SoundTags& tags) {
  // The cases reuse one path, so O_TRUNC is needed to keep the tail of a longer earlier file out
  // of the byte comparison.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  WavWriter writer(fd, container, rate_hz);
  // Tags take room in the header, which stands ahead of the samples, so they are set before the
  // first write.
  writer.set_tags(tags);
  for (size_t at = 0; at < samples.size(); at += 480) {
    ASSERT_EQ(
        writer.write(std::span(samples).subspan(at, std::min<size_t>(480, samples.size() - at))),
        0);
  }
  // With no samples the loop above never runs, and this call alone has to leave a complete file.
  // It comes before the close because the writer works on the caller's descriptor.
  EXPECT_EQ(writer.finish_file(), 0);
  EXPECT_EQ(writer.samples(), samples.size());
  ::close(fd);
}

void write_libsndfile(const std::string& path, int container, uint32_t rate_hz,
                      const std::vector<int16_t>& samples) {
  // For writing, libsndfile needs the rate, channel count and format filled in before sf_open.
  // With one channel, the items that sf_write_short counts are the same as frames.
  SF_INFO info{};
  info.samplerate = int(rate_hz);
  info.channels = 1;
  info.format = container | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(sf_write_short(file, samples.data(), sf_count_t(samples.size())),
            sf_count_t(samples.size()));
  // The close is checked too, because libsndfile completes the header there, and the file is
  // compared only afterwards.
  EXPECT_EQ(sf_close(file), 0);
}

class WavWriterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvus::testing::scratch_for_current_test("korvus-wav");
    ASSERT_TRUE(dir_.ok()) << "cannot make a scratch directory";
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  korvus::testing::ScratchDir dir_;
};

TEST_F(WavWriterFile, WritesTheBytesThatLibsndfileWrites) {
  // The sample counts cover a file with a header only, a single sample, and data that needs
  // several blocks: 100001 samples are 200002 bytes, just over three times 64 KiB.
  const struct {
    WavContainer ours;
    int theirs;
    uint32_t rate_hz;
    size_t samples;
  } cases[] = {
      {WavContainer::riff, SF_FORMAT_WAV, 48000, 0},
      {WavContainer::riff, SF_FORMAT_WAV, 44100, 1},
      {WavContainer::riff, SF_FORMAT_WAV, 22050, 100001},  // past one 64 KiB block
      {WavContainer::rf64, SF_FORMAT_RF64, 48000, 0},
      {WavContainer::rf64, SF_FORMAT_RF64, 8000, 40001},
  };
  for (const auto& c : cases) {
    const std::vector<int16_t> samples = ramp(c.samples);
    // The tags stay empty because the reference file is written without any, and one additional
    // chunk would make the bytes differ.
    write_ours(path("ours.wav"), c.ours, c.rate_hz, samples, {});
    write_libsndfile(path("theirs.wav"), c.theirs, c.rate_hz, samples);
    EXPECT_EQ(contents(path("ours.wav")), contents(path("theirs.wav")))
        << (c.ours == WavContainer::rf64 ? "RF64" : "RIFF") << ", " << c.rate_hz << " Hz, "
        << c.samples << " samples";
  }
}

TEST_F(WavWriterFile, LibsndfileReadsTheTagsAndSamplesBack) {
  // The texts have both odd and even lengths, since RIFF chunks are padded to an even size and a
  // wrong pad would shift whatever follows. The second row leaves two tags empty.
  const SoundTags tagged[] = {
      {.title = "A.KVS", .software = "korvus 1.0", .comment = "device PC speaker"},  // odd, even
      {.title = "", .software = "korvus", .comment = ""},
  };
  for (const WavContainer container : {WavContainer::riff, WavContainer::rf64}) {
    for (const SoundTags& tags : tagged) {
      const std::vector<int16_t> samples = ramp(3001);
      write_ours(path("tagged.wav"), container, 44100, samples, tags);
      SF_INFO info{};
      SNDFILE* file = sf_open(path("tagged.wav").c_str(), SFM_READ, &info);
      ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
      EXPECT_EQ(info.samplerate, 44100);
      EXPECT_EQ(info.format, (container == WavContainer::rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                                 SF_FORMAT_PCM_16);
      // One slot more than was written: asking for 3002 samples must yield 3001, so tag bytes
      // taken for sound would raise the count. The spare slot is dropped before the comparison.
      std::vector<int16_t> read(samples.size() + 1);
      EXPECT_EQ(sf_read_short(file, read.data(), sf_count_t(read.size())),
                sf_count_t(samples.size()));
      read.pop_back();
      EXPECT_EQ(read, samples);
      // libsndfile returns null for a tag that the file lacks, which counts as empty here. The
      // text is copied because the pointer belongs to the open file.
      const auto tag = [file](int which) {
        const char* text = sf_get_string(file, which);
        return std::string(text == nullptr ? "" : text);
      };
      EXPECT_EQ(tag(SF_STR_TITLE), tags.title);
      EXPECT_EQ(tag(SF_STR_SOFTWARE), tags.software);
      EXPECT_EQ(tag(SF_STR_COMMENT), tags.comment);
      sf_close(file);
    }
  }
}

// The header is written before the samples and again after them: its
// length must not change with theirs. A stream's sizes past 4 GiB read as
// unknown.
TEST(WavHeader, KeepsItsLengthAndMarksSizesPast4GiBUnknown) {
  const SoundTags tags{.title = "X.KVS", .software = "korvus", .comment = "c"};
  for (const WavContainer container : {WavContainer::riff, WavContainer::rf64}) {
    // 3 << 31 is 6,442,450,944, which is past 32 bits whether taken as samples or as bytes.
    EXPECT_EQ(wav_header(container, 48000, 0, tags).size(),
              wav_header(container, 48000, uint64_t{3} << 31, tags).size());
  }
  const std::vector<uint8_t> header =
      wav_header(WavContainer::riff, 48000, uint64_t{3} << 31, tags);
  // Puts together a little-endian field. Each byte is widened to uint32_t before its shift, as a
  // high byte of 0xFF shifted as a plain int would run into the sign bit.
  const auto u32_at = [&](size_t at) {
    return uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16 |
           uint32_t(header[at + 3]) << 24;
  };
  EXPECT_EQ(u32_at(4), 0xFFFFFFFFu);                  // the RIFF's size
  // The data chunk's size is the header's last field, so it is found from the end, however long
  // the tags before it are.
  EXPECT_EQ(u32_at(header.size() - 4), 0xFFFFFFFFu);  // the data's
}

}  // namespace
}  // namespace korvus::output
