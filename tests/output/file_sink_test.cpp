// The file sink: formats by extension, the temporary file beside the target,
// the rename on commit and the removal on every other end.
#include "output/file_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_path.h"
#include "audio/step_kernel.h"
#include "output/stdout_sink.h"
#include "tests/audio/signals.h"
#include "tests/support/test_scratch.h"

namespace korvus::output {
namespace {

namespace fs = std::filesystem;
using audio::testing::clocks;
using audio::testing::seconds;

// Shared by the sinks, the renders and the expected lengths below, so a file's frame count can be
// worked out from the seconds rendered.
constexpr uint32_t RATE = 44100;

// Gives each test a directory of its own, so that entries() can be compared with the full list of
// files expected there. A temporary left behind by any sink then shows up as an extra name.
class AudioFileSink : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvus::testing::scratch_for_current_test("korvus-audio");
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs with
    // directory_ unset.
    ASSERT_TRUE(dir_.ok()) << "cannot make a scratch directory";
    directory_ = dir_.path();
  }

  std::string path(const std::string& name) const { return (directory_ / name).string(); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      names.push_back(entry.path().filename().string());
    }
    // The iterator gives names in no set order. Sorted, they can be compared with literal lists,
    // which must be written in sorted order too.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Removed with the fixture, also after a failed test.
  korvus::testing::ScratchDir dir_;
  fs::path directory_;
};

// A file that cannot be opened reads as an empty string, so comparing two results proves nothing
// unless one is known to hold something.
std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A short piece of speaker and card sound, through the whole path.
void render_into(audio::SampleSink& sink) {
  // Unshaped, so the length follows from the time played alone; the frame count checked after a
  // commit depends on it.
  audio::AudioPath path(RATE, sink, 0, timeline::DAC_SILENT_LEVEL, audio::RAW_OUTPUT);
  const std::vector<timeline::LevelChange> speaker =
      audio::testing::pulse_train(clocks(9), seconds(0.2), 27, 5);
  const uint8_t values[] = {4, 124, 64};
  const std::vector<timeline::LevelChange> dac =
      audio::testing::level_sequence(seconds(0.1), seconds(0.3), 54, values);
  path.deliver(speaker, dac, seconds(0.3));
  path.finish(seconds(0.3));
  // A fatal assertion returns only from this helper: the calling test is marked failed but runs
  // on.
  ASSERT_FALSE(path.sink_failed());
}

// A suite name apart from the fixture's, as GoogleTest does not let TEST and TEST_F share one.
TEST(AudioFileSinkFormats, ChosenByExtension) {
  // Letter case is ignored, only the last extension counts ("a.wav.txt" is refused), and a bare
  // "wav" has none.
  const struct {
    const char* path;
    bool supported;
  } cases[] = {{"out.wav", true}, {"dir/out.WAV", true}, {"a.flac", true}, {"a.Flac", true},
               {"a.aiff", true},  {"a.aif", true},       {"a.mp3", false}, {"a.wav.txt", false},
               {"wav", false},    {"a.wa", false},       {"", false},      {"a.ogg", false}};
  for (const auto& c : cases) EXPECT_EQ(is_supported_output_path(c.path), c.supported) << c.path;
}

TEST_F(AudioFileSink, CommitRenamesTheTemporaryOntoTheTarget) {
  for (const std::string name : {"out.wav", "out.flac", "out.aiff"}) {
    FileSink::Opened opened = FileSink::open(path(name), RATE);
    ASSERT_TRUE(opened.sink) << opened.error;
    const std::string temporary = opened.sink->temporary_path();
    // A rename cannot cross file systems, so the temporary has to lie in the target's own
    // directory.
    EXPECT_EQ(fs::path(temporary).parent_path(), directory_);
    EXPECT_TRUE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(path(name)));
    render_into(*opened.sink);
    ASSERT_TRUE(opened.sink->commit()) << opened.sink->error();
    EXPECT_FALSE(fs::exists(temporary));

    // libsndfile wants the format field zero when it opens a file with a header for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path(name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(info.samplerate, int(RATE));
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    // The render's 0.3 s and the last step's tail.
    const audio::StepKernel kernel(RATE);
    // 0.3 s at 44100 Hz is 13230 frames; the kernel's taps past its lookback come on top, since
    // the path writes the last step out whole.
    EXPECT_EQ(info.frames, sf_count_t(0.3 * RATE) + kernel.taps() - kernel.lookback());
    sf_close(file);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"out.aiff", "out.flac", "out.wav"}));
}

// The first pass discards and then also runs the destructor, the second leaves the removal to the
// destructor alone. The inner scope ends the sink before the directory is looked at.
TEST_F(AudioFileSink, AnyOtherEndRemovesTheTemporaryAndKeepsTheTarget) {
  { std::ofstream(path("kept.wav")) << "old"; }
  for (const bool discard : {true, false}) {
    {
      FileSink::Opened opened = FileSink::open(path("kept.wav"), RATE);
      ASSERT_TRUE(opened.sink) << opened.error;
      render_into(*opened.sink);
      if (discard) opened.sink->discard();
    }  // destroyed without commit: an error or a signal ended the run
    EXPECT_EQ(contents(path("kept.wav")), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"kept.wav"});
  }
}

TEST_F(AudioFileSink, CommitReplacesAnExistingFile) {
  { std::ofstream(path("old.wav")) << "old"; }
  FileSink::Opened opened = FileSink::open(path("old.wav"), RATE);
  ASSERT_TRUE(opened.sink) << opened.error;
  render_into(*opened.sink);
  ASSERT_TRUE(opened.sink->commit());
  EXPECT_EQ(contents(path("old.wav")).substr(0, 4), "RIFF");
  EXPECT_EQ(entries(), std::vector<std::string>{"old.wav"});
}

TEST_F(AudioFileSink, TargetsThatCannotBeWrittenAreRefused) {
  fs::create_directory(path("folder.wav"));
  // A parent directory that does not exist, a target that is itself a directory, and an
  // unsupported extension. Each message must name the full path asked for.
  const std::string cases[] = {path("missing/out.wav"), path("folder.wav"), path("out.mp3")};
  for (const std::string& target : cases) {
    const FileSink::Opened opened = FileSink::open(target, RATE);
    EXPECT_FALSE(opened.sink) << target;
    EXPECT_NE(opened.error.find(target), std::string::npos) << opened.error;
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"folder.wav"});
}

// A file that cannot be written to the end (here: over the size limit) is
// not committed, and nothing is left behind.
TEST_F(AudioFileSink, AFailedWriteIsReportedAndLeavesNoFile) {
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with EFBIG, which the sink can report.
  const sighandler_t previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the saved one can be put back without privileges. Two
  // seconds of 16-bit samples take about 176,000 bytes, far past 4096.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  FileSink::Opened opened = FileSink::open(path("big.wav"), RATE);
  ASSERT_TRUE(opened.sink) << opened.error;
  audio::AudioPath audio(RATE, *opened.sink);
  audio.deliver(audio::testing::pulse_train(0, seconds(2.0), 40, 10), {}, seconds(2.0));
  audio.finish(seconds(2.0));
  // The result is kept and checked later: the limit and the signal's handling hold for the whole
  // process, so both are restored before anything is reported.
  const bool committed = opened.sink->commit();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(audio.sink_failed());
  EXPECT_FALSE(committed);
  EXPECT_NE(opened.sink->error().find(path("big.wav")), std::string::npos) << opened.sink->error();
  // The system's words, not the library's "System error : ...".
  EXPECT_NE(opened.sink->error().find(": File too large"), std::string::npos)
      << opened.sink->error();
  EXPECT_EQ(opened.sink->error().find("System error"), std::string::npos) << opened.sink->error();
  // The sink is still alive here, so the file must be gone before its destructor runs.
  EXPECT_TRUE(entries().empty());
}

// Returns the container type without the sample encoding, or 0 for a file that cannot be opened,
// which matches no container in the table.
int format_of(const std::string& file_path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(file_path.c_str(), SFM_READ, &info);
  if (file == nullptr) return 0;
  sf_close(file);
  return info.format & SF_FORMAT_TYPEMASK;
}

// The most samples a run can write decide the container before the first
// sample: RF64 for a WAV past 4 GiB, a refusal for such an AIFF, and a
// refusal for a WAV or AIFF that the disk cannot hold.
TEST_F(AudioFileSink, TheLongestRenderDecidesTheContainer) {
  const uint64_t small = 10 * RATE;
  // The samples alone fill the limit, so the header takes the file past it.
  const uint64_t past_riff = MAX_RIFF_BYTES / 2;  // 4 GiB of 16-bit samples
  // At two bytes a sample this makes 2^63 bytes, which still fits in an unsigned 64-bit count.
  const uint64_t past_any_disk = uint64_t{1} << 62;
  const struct {
    const char* name;
    std::optional<uint64_t> most_samples;
    int format;           // 0: refused
    const char* refusal;  // part of the message
  } cases[] = {
      {"unknown.wav", std::nullopt, SF_FORMAT_WAV, ""},
      {"small.wav", small, SF_FORMAT_WAV, ""},
      {"long.wav", past_riff, SF_FORMAT_RF64, ""},
      {"long.aiff", past_riff, 0, "more than an AIFF file can hold (4 GiB); use .flac or .wav"},
      {"huge.wav", past_any_disk, 0, "is free there; free some space"},
      {"huge.flac", past_any_disk, SF_FORMAT_FLAC, ""},
  };
  for (const auto& c : cases) {
    // The count is only an upper bound. Every accepted case then renders the same 0.3 s, so
    // "long.wav" becomes RF64 while holding only some 26 KB of samples: the bound decides, not
    // what is written.
    FileSink::Opened opened = FileSink::open(path(c.name), RATE, c.most_samples);
    if (c.format == 0) {
      EXPECT_FALSE(opened.sink) << c.name;
      EXPECT_NE(opened.error.find(c.refusal), std::string::npos) << opened.error;
      continue;
    }
    ASSERT_TRUE(opened.sink) << c.name << ": " << opened.error;
    render_into(*opened.sink);
    ASSERT_TRUE(opened.sink->commit()) << opened.sink->error();
    EXPECT_EQ(format_of(path(c.name)), c.format) << c.name;
  }
  // "long.aiff" and "huge.wav" are absent: a refusal leaves neither a target nor a temporary.
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"huge.flac", "long.wav", "small.wav", "unknown.wav"}));
}

// Nothing that differs between runs, such as the time of day or the temporary's name, may reach
// the file.
TEST_F(AudioFileSink, TwoRendersAreByteIdentical) {
  for (const std::string extension : {".wav", ".flac"}) {
    for (const std::string name : {"first", "second"}) {
      FileSink::Opened opened = FileSink::open(path(name + extension), RATE);
      ASSERT_TRUE(opened.sink) << opened.error;
      render_into(*opened.sink);
      ASSERT_TRUE(opened.sink->commit());
    }
    const std::string first = contents(path("first" + extension));
    // Keeps two missing or empty files from passing as identical.
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(first, contents(path("second" + extension))) << extension;
  }
}

// A WAV render to a file and the same render streamed are the same bytes,
// tags and all.
TEST_F(AudioFileSink, AFileAndAStreamOfOneRenderAreTheSameBytes) {
  const SoundTags tags{.title = "SONG.KVS", .software = "korvus 1.2", .comment = "volume 9"};
  FileSink::Opened opened = FileSink::open(path("file.wav"), RATE);
  ASSERT_TRUE(opened.sink) << opened.error;
  opened.sink->set_tags(tags);
  render_into(*opened.sink);
  ASSERT_TRUE(opened.sink->commit()) << opened.sink->error();
  const std::string file = contents(path("file.wav"));

  // Built for 0 samples just to learn its size with these tags. The stream's sample count is then
  // the rest of the file divided by two bytes a sample, which needs a header whose length does not
  // depend on the count and nothing after the samples.
  const size_t header_bytes = wav_header(WavContainer::riff, RATE, 0, tags).size();
  ASSERT_GT(file.size(), header_bytes);
  // An ordinary file takes the place of standard output, so that the streamed bytes can be read
  // back. The test closes the descriptor itself.
  const int fd = ::open(path("stream.wav").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  StdoutSink::Opened stream =
      StdoutSink::open(fd, StreamFormat::wav, RATE, (file.size() - header_bytes) / 2, tags);
  ASSERT_TRUE(stream.sink) << stream.error;
  render_into(*stream.sink);
  EXPECT_TRUE(stream.sink->finish()) << stream.sink->error();
  ::close(fd);
  EXPECT_EQ(contents(path("stream.wav")), file);
}

}  // namespace
}  // namespace korvus::output
