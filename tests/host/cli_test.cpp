// The real binary, run as a user runs it, with stdout and stderr piped.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/scratch_run.h"
#include "tests/support/test_files.h"

namespace korvus::testing {
namespace {

using Cli = ScratchRun;

// The usage text goes to stdout with the banner; only the reason goes to stderr.
TEST_F(Cli, NoArgumentPrintsTheBannerAndUsage) {
  EXPECT_EQ(run(""), 1);
  EXPECT_EQ(out(), BANNER + USAGE);
  EXPECT_EQ(err(), "korvus: no soundfile named\n");
}

TEST_F(Cli, MissingFileAndThingsThatAreNotFiles) {
  for (const std::string arguments : {"MISSING", "/tmp", "/dev/null", "--output=x.wav MISSING"}) {
    EXPECT_EQ(run(arguments), 1) << arguments;
    EXPECT_EQ(out(), BANNER + "Error opening file!\n") << arguments;
  }
}

// MISSING does not exist, yet no file error appears, which proves that the card check comes first.
TEST_F(Cli, NoCardEndsBeforeTheFileIsOpened) {
  EXPECT_EQ(run("--card=none MISSING S"), 1);
  EXPECT_EQ(out(), BANNER + "*** SoundBlaster card not found! ***\n\n");
}

// Status 2 sets a wrong host option apart from the failures above, which end with 1.
TEST_F(Cli, WrongHostOptionExitsWithTwoBeforeTheBanner) {
  EXPECT_EQ(run("MUSIC --rate=5"), 2);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(),
            "korvus: --rate must be a whole number of Hz from 8000 to 192000, not '5'\n"
            "Try 'korvus --help'.\n");
}

TEST_F(Cli, HelpAndVersion) {
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(out().find("--output=FILE"), std::string::npos);
  EXPECT_EQ(run("--version"), 0);
  // rfind from position 0 gives 0 only when the text starts with the word.
  EXPECT_EQ(out().rfind("korvus ", 0), 0u);
}

}  // namespace
}  // namespace korvus::testing
