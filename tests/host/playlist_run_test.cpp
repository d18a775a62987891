// Several files in turn through the real binary: which arguments are files
// and which the player's option arguments, a file that does not play, a
// stop, the errors of a list, and the warning without --playlist.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "format/soundfile.h"
#include "tests/host/scratch_run.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

constexpr const char* BANNER = "Orvanex / SoundBlaster / Pro AudioSpectrum Playback Utility\n";

class PlaylistRun : public korvus::testing::ScratchRun {
 protected:
  void write_soundfile(const std::string& name, double seconds = 0.3) {
    const auto payload_bytes = static_cast<size_t>(seconds * 1193184 / 80 / 4);
    write_file(name,
               korvus::testing::soundfile(80, korvus::SF_NATIVE_2BIT,
                                          korvus::testing::varied_payload(payload_bytes, 29, 3)));
  }
  int play(const std::string& arguments) {
    return run("--quiet " + arguments, "SDL_AUDIODRIVER=dummy");
  }
};

TEST_F(PlaylistRun, FilesPlayInTurnWithTheOptionArgumentsForEach) {
  write_soundfile("one.kvs");
  write_soundfile("TWO.KVS");
  write_soundfile("three.kvs");
  // "two" finds TWO.KVS by the player's rules; V7 is an option argument
  // wherever it stands.
  ASSERT_EQ(play("--playlist one V7 two three.kvs"), 0) << err();
  EXPECT_EQ(count_of(out(), BANNER), 3u);
  EXPECT_EQ(count_of(out(), "at Volume 7"), 3u) << out();
  const size_t one = out().find("'one.kvs'");
  const size_t two = out().find("'two.kvs'");
  const size_t three = out().find("'three.kvs'");
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_NE(three, std::string::npos);
}

TEST_F(PlaylistRun, AFileThatDoesNotPlayIsReportedAndSkipped) {
  write_soundfile("one.kvs");
  write_soundfile("three.kvs");
  EXPECT_EQ(play("--playlist one.kvs gone.kvs three.kvs"), 1);
  EXPECT_EQ(count_of(out(), BANNER), 3u);
  EXPECT_EQ(count_of(out(), "Error opening file!\n"), 1u);
  EXPECT_NE(out().find("'three.kvs'"), std::string::npos);
  EXPECT_NE(err().find("'gone.kvs' did not play; going on with the next file"), std::string::npos)
      << err();
}

TEST_F(PlaylistRun, AStopSignalEndsTheWholeList) {
  write_soundfile("long.kvs", 30);
  write_soundfile("next.kvs");
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(scratch_.c_str()) != 0 || std::freopen("out.txt", "w", stdout) == nullptr ||
        std::freopen("err.txt", "w", stderr) == nullptr ||
        std::freopen("/dev/null", "r", stdin) == nullptr) {
      ::_exit(127);
    }
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::execl(KORVUS_BINARY, "korvus", "--quiet", "--playlist", "long.kvs", "next.kvs",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const korvus::testing::ReapedAtEnd reaped(child);
  // The signal comes while the first file plays (its banner is out), not
  // after a fixed time that a busy machine may not have given korvus.
  ASSERT_TRUE(korvus::testing::eventually([this] { return count_of(out(), BANNER) == 1; }));
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(count_of(out(), BANNER), 1u);
}

TEST_F(PlaylistRun, AListThatCannotPlayIsAWrongOption) {
  write_soundfile("one.kvs");
  write_soundfile("two.kvs");
  const struct {
    const char* arguments;
    const char* error;
  } cases[] = {
      {"--playlist V7 S", "--playlist needs at least one soundfile"},
      {"--playlist one V1 V2 S", "at most two option arguments"},
      {"--playlist --output=x.wav one two", "--output renders one file"},
      {"--playlist --port-log=p.log one two", "--port-log records one run"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(play(c.arguments), 2) << c.arguments;
    EXPECT_NE(err().find(c.error), std::string::npos) << err();
    EXPECT_NE(err().find("Try 'korvus --help'."), std::string::npos);
    EXPECT_EQ(out(), "") << c.arguments;
  }
  // One file renders and logs as without --playlist.
  EXPECT_EQ(play("--playlist --output=x.wav --port-log=p.log one V7"), 0) << err();
}

TEST_F(PlaylistRun, WithoutPlaylistAnOptionArgumentThatNamesAFileIsPointedOut) {
  write_soundfile("demo.kvs");
  write_soundfile("SONG.KVS");
  ASSERT_EQ(play("--output=m.wav demo.kvs SONG.KVS"), 0);
  const std::string text = out();
  EXPECT_EQ(count_of(text, BANNER), 1u);
  EXPECT_NE(text.find("SoundBlaster card detected"), std::string::npos);
  EXPECT_NE(err().find("'SONG.KVS' names a soundfile, but the player reads it as an option "
                       "(volume 3 and the Sound Blaster) and plays only 'demo.kvs'; to play "
                       "several files, use --playlist"),
            std::string::npos)
      << err();
  // An option argument that names no file says nothing.
  ASSERT_EQ(play("--output=m.wav demo.kvs V7S"), 0);
  EXPECT_EQ(err(), "");
}

}  // namespace
