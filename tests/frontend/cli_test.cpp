// The real binary, run as a user runs it, with stdout and stderr piped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A status of -1 means that the program did not exit by itself, for instance because a signal
// ended it.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string. Binary mode keeps the bytes exactly as
// the program wrote them.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs korvus with the arguments (a shell fragment) in a scratch directory.
Result run_korvus(const std::string& arguments) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("korvus-cli-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  // The redirections take effect after the cd, so both output files land in the scratch directory,
  // where relative names in the arguments are looked up too. The dummy SDL driver spares the test
  // a sound device, and /dev/null as stdin means that no key ever arrives.
  const std::string command = "cd '" + scratch.string() + "' && SDL_AUDIODRIVER=dummy '" +
                              KORVUS_BINARY + "' " + arguments + " >out.txt 2>err.txt </dev/null";
  const int raw = std::system(command.c_str());
  Result result;
  // std::system returns an encoded wait status, so the exit code has to be unpacked, and it is
  // valid only after a normal exit.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = slurp(scratch / "out.txt");
  result.err = slurp(scratch / "err.txt");
  std::filesystem::remove_all(scratch);
  return result;
}

// The tests compare stdout as a whole, so each character counts, including the space that ends the
// SYNTAX line.
const std::string BANNER =
    "Orvanex / SoundBlaster / Pro AudioSpectrum Playback Utility\n"
    "Version 2.17 (Beta) August 28, 1991\n"
    "\n"
    "This version plays both the old and new Orvanex Soundfile formats along\n"
    "with SoundBlaster and Pro AudioSpectrum files converted by the Orvanex\n"
    "Converters. Soundfiles can be played through the internal pc speaker\n"
    "OR through the Soundblaster board. This player is compatible with memory\n"
    "managers such as QEMM, 386MAX, and HIMEM.\n"
    "\n"
    "SYNTAX: KORVUS Filename (V)olume 1-9 (S)oundblaster \n"
    "\n";

// The usage text goes to stdout even though the status is 1; stderr stays empty.
TEST(Cli, NoArgumentPrintsTheBannerAndUsage) {
  const Result result = run_korvus("");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            BANNER +
                "Example: KORVUS MUSIC V7 - Plays file MUSIC at Volume 7 through PC speaker.\n"
                "Example: KORVUS MUSIC S - Plays file MUSIC through the SoundBlaster.\n");
  EXPECT_EQ(result.err, "");
}

// A directory and a device get the same message as a missing name, and asking for an output file
// does not change it.
TEST(Cli, MissingFileAndThingsThatAreNotFiles) {
  for (const std::string arguments : {"MISSING", "/tmp", "/dev/null", "--output=x.wav MISSING"}) {
    const Result result = run_korvus(arguments);
    EXPECT_EQ(result.status, 1) << arguments;
    EXPECT_EQ(result.out, BANNER + "Error opening file!\n") << arguments;
  }
}

// The file is missing as well, so seeing only the card message proves that the card is probed
// first.
TEST(Cli, NoCardEndsBeforeTheFileIsOpened) {
  const Result result = run_korvus("--card=none MISSING S");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, BANNER + "*** SoundBlaster card not found! ***\n\n");
}

// Status 2 and an empty stdout set a bad host option apart from the player's own errors, which
// exit with 1 after the banner.
TEST(Cli, WrongHostOptionExitsWithTwoBeforeTheBanner) {
  const Result result = run_korvus("MUSIC --rate=5");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "korvus: --rate must be a whole number of Hz from 8000 to 192000, not '5'\n"
            "Try 'korvus --help'.\n");
}

TEST(Cli, HelpAndVersion) {
  const Result help = run_korvus("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--output=FILE"), std::string::npos);
  const Result version = run_korvus("--version");
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(version.out.rfind("korvus ", 0), 0u);
}

}  // namespace
