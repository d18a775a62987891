/*
 * Runs the front end on a fake platform with different argument lists and files, then compares the
 * console text, the names opened and the engine's fields. No run here reaches playback: each ends
 * at the usage text, a failed probe, a file that cannot be opened or a refusal. That makes the
 * order of the steps visible, from options through the card probe to opening the file, allocating
 * and checking it. Each run has its own harness, so no engine or platform state carries over.
 */
#include "frontend/frontend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/system.h"
#include "tests/frontend/player_harness.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_files.h"

namespace korvus {
namespace {

using testing::BANNER;
using testing::FakePlatform;
using testing::USAGE;

const std::string PROBE_FAILED = "*** SoundBlaster card not found! ***\n\n";
const std::string PROBE_PASSED = "*** SoundBlaster card detected and initialized ***\n\n";

// Every run that uses such a file is refused before it plays, so the number of payload bytes
// matters here and their value does not.
std::vector<uint8_t> soundfile(uint8_t divisor, uint8_t file_type, size_t payload_bytes) {
  return testing::soundfile(divisor, file_type, std::vector<uint8_t>(payload_bytes, 0x5C));
}

struct Harness : testing::PlayerHarness {
  // A card whose detection latch echoes both bytes: the probe answers 1.
  void add_latch_card() { platform.script_reads(0x22A, {0xC6, 0x39, 0xC6, 0x39}); }
};

// Both too few and too many arguments lead to the usage text, and the screen is cleared once. With
// four arguments the first is not tried as a file name.
TEST(FrontEndStart, UsageForNoArgumentAndForFourArguments) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"A", "B", "C", "D"}}) {
    Harness harness;
    EXPECT_EQ(harness.run(arguments), 1);
    EXPECT_EQ(harness.platform.console, BANNER + USAGE);
    EXPECT_EQ(harness.platform.screen_clears, 1);
    EXPECT_TRUE(harness.platform.opened_names.empty());
  }
}

// The probes field is the number of times the success message is expected, one for each option
// that selects the card.
struct OptionCase {
  std::vector<std::string> options;
  uint16_t volume;
  uint16_t device;
  int probes;
};

class OptionRules : public ::testing::TestWithParam<OptionCase> {};

// The file is missing on purpose: the run stops right after the options are handled, so the
// engine's fields show their effect alone. The latch card lets the probes of the S rows succeed.
TEST_P(OptionRules, SetVolumeAndDevice) {
  const OptionCase& row = GetParam();
  Harness harness;
  harness.add_latch_card();
  std::vector<std::string> arguments = {"MISSING"};
  arguments.insert(arguments.end(), row.options.begin(), row.options.end());

  EXPECT_EQ(harness.run(arguments), 1);  // the file is missing
  EXPECT_EQ(harness.system.engine.volume, row.volume);
  EXPECT_EQ(harness.system.engine.output_device, row.device);
  std::string probe_lines;
  for (int probe = 0; probe < row.probes; ++probe) probe_lines += PROBE_PASSED;
  EXPECT_EQ(harness.platform.console, BANNER + probe_lines + "Error opening file!\n");
}

// V and S are found anywhere in an option and in either case, so V7S sets both the volume and the
// device. Only the one character after V counts, which makes V12 volume 1, and a later V option
// replaces an earlier one. A character that is no digit still gives a volume: V: yields 4 as the
// first option but 9 after X, and VS yields 3. Without a V the volume stays NO_VOLUME.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionRules,
    ::testing::Values(
        OptionCase{{"V7"}, 7, OUT_SPEAKER, 0}, OptionCase{{"v7"}, 7, OUT_SPEAKER, 0},
        OptionCase{{"V"}, 1, OUT_SPEAKER, 0}, OptionCase{{"V0"}, 1, OUT_SPEAKER, 0},
        OptionCase{{"V12"}, 1, OUT_SPEAKER, 0}, OptionCase{{"V:"}, 4, OUT_SPEAKER, 0},
        OptionCase{{"X", "V:"}, 9, OUT_SPEAKER, 0}, OptionCase{{"VS"}, 3, OUT_BLASTER, 1},
        OptionCase{{"V3", "V8"}, 8, OUT_SPEAKER, 0}, OptionCase{{"X"}, NO_VOLUME, OUT_SPEAKER, 0},
        OptionCase{{"xxV5yy"}, 5, OUT_SPEAKER, 0}, OptionCase{{"vV2"}, 2, OUT_SPEAKER, 0},
        OptionCase{{"/s", "-S"}, NO_VOLUME, OUT_BLASTER, 2},
        OptionCase{{"V7S"}, 7, OUT_BLASTER, 1}));

struct NameCase {
  std::string argument;
  std::string opened;
};

class FileNameRule : public ::testing::TestWithParam<NameCase> {};

// The dot is looked for in the whole argument, directories included, so ../sounds/MUSIC is opened
// without an extension. No such file exists, and the name is recorded even though the open fails.
TEST_P(FileNameRule, AppendsTheDefaultExtensionOnlyWithoutAnyDot) {
  Harness harness;
  harness.run({GetParam().argument});
  // This has to be an ASSERT, because the next line indexes the list.
  ASSERT_EQ(harness.platform.opened_names.size(), 1u);
  EXPECT_EQ(harness.platform.opened_names[0], GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(Table, FileNameRule,
                         ::testing::Values(NameCase{"MUSIC", "MUSIC.kvs"},
                                           NameCase{"MUSIC.SND", "MUSIC.SND"},
                                           NameCase{"..\\MUSIC", "..\\MUSIC"},
                                           NameCase{"../sounds/MUSIC", "../sounds/MUSIC"},
                                           NameCase{"my.dir/MUSIC", "my.dir/MUSIC"},
                                           NameCase{"MUSIC.", "MUSIC."}));

// No card reads are scripted here, so the probe fails.
TEST(FrontEndErrors, NoCardEndsTheRunBeforeTheFileIsOpened) {
  Harness harness;
  EXPECT_EQ(harness.run({"MISSING", "S"}), 1);
  EXPECT_EQ(harness.platform.console, BANNER + PROBE_FAILED);
  EXPECT_TRUE(harness.platform.opened_names.empty());
}

// The file is already open when the memory is asked for, so this way out has to close it.
TEST(FrontEndErrors, FailedAllocationClosesTheFile) {
  Harness harness;
  harness.platform.add_file("MUSIC.kvs", soundfile(80, 0, 100));
  harness.platform.allocation_fails = true;
  EXPECT_EQ(harness.run({"MUSIC"}), 1);
  EXPECT_EQ(harness.platform.console, BANNER + "Not enough free memory!\n");
  EXPECT_FALSE(harness.platform.files["MUSIC.kvs"].open);
}

// The limit of 127 characters applies after the extension is added: 123 + 4 = 127 is still opened,
// while 124 + 4 = 128 is refused before any open.
TEST(FrontEndErrors, ArgumentsLongerThanTheirRecordsAreRefused) {
  const std::string longest_name(123, 'a');  // with ".kvs": 127 characters
  {
    Harness harness;
    EXPECT_EQ(harness.run({longest_name}), 1);
    EXPECT_EQ(harness.platform.opened_names, std::vector<std::string>{longest_name + ".kvs"});
  }
  {
    Harness harness;
    EXPECT_EQ(harness.run({longest_name + "a"}), 1);
    EXPECT_TRUE(harness.platform.opened_names.empty());
    EXPECT_EQ(harness.platform.console,
              BANNER + "File name too long: at most 127 characters, extension included.\n");
  }
  {
    // V5 and 126 more characters make 128, one too many. The volume stays unset, so the length is
    // checked before the option takes effect.
    Harness harness;
    EXPECT_EQ(harness.run({"MUSIC", "V5" + std::string(126, 'x')}), 1);
    EXPECT_EQ(harness.platform.console, BANNER + "Option too long: at most 127 characters.\n");
    EXPECT_EQ(harness.system.engine.volume, NO_VOLUME);
  }
}

struct RefusedFileCase {
  std::vector<uint8_t> bytes;
  std::string message;
};

TEST(FrontEndErrors, FilesThatCannotPlayAreRefusedWithEverythingUndone) {
  // The 32-byte file is filled with 80, a divisor that would be accepted, so its length alone is
  // the reason for the refusal. Divisors 0 and 15 are the two ends of the refused range.
  const std::vector<RefusedFileCase> cases = {
      {{}, "The file is empty: there is nothing to play.\n"},
      {std::vector<uint8_t>(32, 80),
       "The file is too short to hold any sound: a soundfile is a 32-byte header followed by its "
       "samples.\n"},
      {soundfile(0, 0, 10),
       "The file's sample clock divisor is 0, too small to play: the lowest "
       "is 16.\n"},
      {soundfile(15, 1, 10),
       "The file's sample clock divisor is 15, too small to play: the "
       "lowest is 16.\n"},
  };
  for (const RefusedFileCase& row : cases) {
    Harness harness;
    harness.platform.add_file("MUSIC.kvs", row.bytes);
    EXPECT_EQ(harness.run({"MUSIC"}), 1);
    EXPECT_EQ(harness.platform.console, BANNER + row.message);
    // Whatever the run had taken by the time of the refusal must be given back: the file, the
    // memory blocks and the installed engine.
    EXPECT_FALSE(harness.platform.files["MUSIC.kvs"].open);
    EXPECT_EQ(harness.platform.live_blocks, 0);
    EXPECT_EQ(harness.system.engine.installed, 0);
  }
}

}  // namespace
}  // namespace korvus
