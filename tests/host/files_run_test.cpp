// What runs of the real binary do to the files around them: the soundfile
// and other files are never written unless named as the output or the port
// log, and those are made under a temporary name and renamed only when the
// whole run succeeds.
#include <gtest/gtest.h>
#include <limits.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/soundfile.h"
#include "playback/playback.h"
#include "tests/host/scratch_run.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

class FilesRun : public korvus::testing::ScratchRun {
 protected:
  void SetUp() override {
    ScratchRun::SetUp();
    write_file("MUSIC.kvs", korvus::testing::soundfile(80, korvus::SF_CONVERTED_SB,
                                                       korvus::testing::varied_payload(3000)));
    music_ = read_text("MUSIC.kvs");
  }
  void write_text(const std::string& name, const std::string& text) const {
    std::ofstream(scratch_ / name) << text;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(scratch_)) {
      const std::string name = entry.path().filename();
      if (name != "out.txt" && name != "err.txt") found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // A sparse soundfile of `bytes` in all: a long play time on little disk.
  void write_sparse(const std::string& name, uint8_t divisor, uint8_t file_type, off_t bytes) {
    write_file(name, korvus::testing::soundfile(divisor, file_type, {}));
    fs::resize_file(scratch_ / name, static_cast<uintmax_t>(bytes));
  }

  std::string music_;
};

TEST_F(FilesRun, OutputsThatNameTheSoundfileOrEachOtherAreRefused) {
  fs::create_symlink("MUSIC.kvs", scratch_ / "link.wav");
  fs::copy_file(scratch_ / "MUSIC.kvs", scratch_ / "S.wav");
  const std::string saved_wav = read_text("S.wav");
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"--port-log=MUSIC.kvs MUSIC", "the port log 'MUSIC.kvs' is the soundfile being played"},
      {"--port-log=./MUSIC.kvs --output=x.wav MUSIC", "is the soundfile being played"},
      {"--output=S.wav S.wav", "the output 'S.wav' is the soundfile being played"},
      {"--output=link.wav MUSIC", "the output 'link.wav' is the soundfile being played"},
      {"--output=x.wav --port-log=x.wav MUSIC", "the port log 'x.wav' is the output file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.arguments), 1) << c.arguments;
    EXPECT_NE(err().find(c.message), std::string::npos) << c.arguments << ": " << err();
    EXPECT_EQ(read_text("MUSIC.kvs"), music_) << c.arguments;
    EXPECT_EQ(read_text("S.wav"), saved_wav) << c.arguments;
    EXPECT_EQ(names(), (std::vector<std::string>{"MUSIC.kvs", "S.wav", "link.wav"})) << c.arguments;
  }
}

TEST_F(FilesRun, APortLogIsLeftAsItWasByARunThatDoesNotPlay) {
  write_text("ports.txt", "earlier log\n");
  for (const char* arguments : {"--port-log=ports.txt", "--port-log ports.txt MISSING",
                                "--port-log=ports.txt MUSIC V7 S S"}) {
    EXPECT_EQ(run(arguments), 1) << arguments;
    EXPECT_EQ(read_text("ports.txt"), "earlier log\n") << arguments;
    EXPECT_EQ(names(), (std::vector<std::string>{"MUSIC.kvs", "ports.txt"})) << arguments;
  }
  EXPECT_EQ(run("--port-log=ports.txt --output=x.wav MUSIC"), 0) << err();
  EXPECT_EQ(read_text("ports.txt").rfind("0 in ", 0), 0u);
}

TEST_F(FilesRun, TargetsThatAreNotRegularFilesOrNotWritableAreRefused) {
  ASSERT_EQ(mkfifo((scratch_ / "fifo.txt").c_str(), 0644), 0);
  write_text("locked.wav", "precious");
  fs::permissions(scratch_ / "locked.wav", fs::perms::owner_read);
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      // A FIFO without a reader would hang the run if it were opened.
      {"--output=x.wav --port-log=fifo.txt MUSIC", "not a regular file"},
      {"--port-log=. --output=x.wav MUSIC", "is a directory"},
      {"--output=locked.wav MUSIC", "no write permission"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.arguments), 1) << c.arguments;
    EXPECT_NE(err().find(c.message), std::string::npos) << c.arguments << ": " << err();
    EXPECT_EQ(names(), (std::vector<std::string>{"MUSIC.kvs", "fifo.txt", "locked.wav"}));
  }
  EXPECT_EQ(read_text("locked.wav"), "precious");
  EXPECT_EQ(run("--output=x.wav --port-log=/dev/null MUSIC"), 0) << err();
}

// A log that cannot be written fails the whole run: no output is committed
// and an existing one stays as it was.
TEST_F(FilesRun, AFailedPortLogWriteFailsTheRunAndCommitsNothing) {
  write_text("keep.wav", "precious");
  // 64 KiB of file size: the log outgrows it at its first flush, the FLAC
  // (about 5 KiB) does not.
  EXPECT_EQ(run("--output=keep.wav --port-log=ports.txt MUSIC", "ulimit -f 128; trap '' XFSZ;"), 1);
  EXPECT_NE(err().find("the port log 'ports.txt' could not be written"), std::string::npos)
      << err();
  EXPECT_EQ(read_text("keep.wav"), "precious");
  EXPECT_EQ(names(), (std::vector<std::string>{"MUSIC.kvs", "keep.wav"}));
}

TEST_F(FilesRun, AReplacedOutputKeepsItsModeAndALinkStaysALink) {
  write_text("private.wav", "old");
  fs::permissions(scratch_ / "private.wav", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(run("--output=private.wav MUSIC"), 0) << err();
  struct stat info {};
  ASSERT_EQ(stat((scratch_ / "private.wav").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  fs::create_directory(scratch_ / "renders");
  write_text("renders/target.wav", "old");
  fs::create_symlink("renders/target.wav", scratch_ / "link.wav");
  ASSERT_EQ(run("--output=link.wav MUSIC"), 0) << err();
  EXPECT_TRUE(fs::is_symlink(scratch_ / "link.wav"));
  EXPECT_EQ(read_text("renders/target.wav"), read_text("private.wav"));
  EXPECT_EQ(names(), (std::vector<std::string>{"MUSIC.kvs", "link.wav", "private.wav", "renders"}));
}

TEST_F(FilesRun, AnOutputNameAsLongAsTheSystemAllowsWorks) {
  const std::string name = std::string(NAME_MAX - 4, 'n') + ".wav";
  ASSERT_EQ(run("--output=" + name + " MUSIC"), 0) << err();
  EXPECT_TRUE(fs::is_regular_file(scratch_ / name));
}

// With stdout closed, the console text must not land in the first file
// that the run opens.
TEST_F(FilesRun, AClosedStdoutDoesNotSendTheConsoleIntoTheLog) {
  ASSERT_EQ(run("--output=x.wav --port-log=ports.txt MUSIC >&-"), 0) << err();
  const std::string log = read_text("ports.txt");
  EXPECT_EQ(log.find("Playing"), std::string::npos);
  EXPECT_EQ(log.rfind("0 in ", 0), 0u);
}

TEST_F(FilesRun, AFileThatCannotBeOpenedIsNamedWithTheReason) {
  fs::create_directory(scratch_ / "FOLDER.kvs");
  ASSERT_EQ(mkfifo((scratch_ / "PIPE.kvs").c_str(), 0644), 0);
  const struct {
    const char* argument;
    const char* line;
  } cases[] = {
      {"NOWHERE", "korvus: cannot open 'NOWHERE.kvs': no such file\n"},
      {"FOLDER", "korvus: cannot open 'FOLDER.kvs': a directory\n"},
      {"PIPE", "korvus: cannot open 'PIPE.kvs': not a regular file\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(std::string("--output=x.wav ") + c.argument), 1);
    EXPECT_EQ(out(), korvus::testing::BANNER + "Error opening file!\n");
    EXPECT_EQ(err(), c.line);
  }
}

// The play time is known before rendering: outputs that cannot be right or
// cannot fit are refused at once, before any sample is rendered.
TEST_F(FilesRun, OutputsTooLargeForTheirFormatOrTheDiskAreRefused) {
  // 110 MB of 4-bit codes at divisor 255: 47,000 s, 4.5 GB of 48 kHz samples.
  write_sparse("LONG.kvs", 255, korvus::SF_CONVERTED_SB, 110'000'000);
  EXPECT_EQ(run("--output=long.aiff LONG"), 1);
  EXPECT_NE(err().find("more than an AIFF file can hold (4 GiB); use .flac or .wav"),
            std::string::npos)
      << err();
  // The largest file plays 510 hours: 176 GB of WAV, more than memory holds.
  write_sparse("HUGE.kvs", 255, korvus::SF_NATIVE_2BIT, 2'147'483'646);
  const std::string target = "/dev/shm/korvus-" + std::to_string(getpid()) + "-huge.wav";
  EXPECT_EQ(run("--output=" + target + " HUGE"), 1);
  EXPECT_NE(err().find("it needs up to 176."), std::string::npos) << err();
  EXPECT_NE(err().find("free some space"), std::string::npos) << err();
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(names(), (std::vector<std::string>{"HUGE.kvs", "LONG.kvs", "MUSIC.kvs"}));
}

// The bound on a render's length holds every file type on both devices, and
// is not much more than the render.
TEST_F(FilesRun, TheMostSamplesBoundTheRenderClosely) {
  constexpr uint32_t RATE_HZ = 8000;
  for (const uint8_t file_type : {0, 1, 2, 3, 9}) {
    for (const char* device : {"", " S"}) {
      const std::vector<uint8_t> bytes =
          korvus::testing::soundfile(60, file_type, korvus::testing::varied_payload(20000));
      write_file("T.kvs", bytes);
      ASSERT_EQ(run("--rate=8000 --output=t.wav T" + std::string(device)), 0) << err();
      SF_INFO info{};
      SNDFILE* file = sf_open((scratch_ / "t.wav").c_str(), SFM_READ, &info);
      ASSERT_NE(file, nullptr);
      sf_close(file);
      const uint64_t bound = korvus::playback::most_output_samples(
          static_cast<int64_t>(bytes.size()), 60, file_type, RATE_HZ);
      const auto frames = static_cast<uint64_t>(info.frames);
      SCOPED_TRACE(std::to_string(file_type) + device);
      EXPECT_LE(frames, bound);
      EXPECT_LE(bound - frames,
                uint64_t{korvus::playback::OUTPUT_MARGIN_SECONDS} * RATE_HZ + RATE_HZ / 10);
    }
  }
}

}  // namespace
