/*
 * Checks how the command line is split into host options and the arguments handed on to the
 * player. Each test parses lists of words and reads the result: an error text, empty on success,
 * the notes, and the options with the player's arguments in their order. Where options are
 * compared in detail, ASSERT checks the error first, so a refused line stops there. Error texts
 * are compared whole, so a change of wording must be made here too.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvus::host {
namespace {

// --rate takes the next word as its value, so 44100 does not reach the player. -S has a single
// dash and is passed on, in its place after V7S.
TEST(HostOptions, SplitFromThePlayersArgumentsWhereverTheyStand) {
  const std::vector<std::string> arguments = {"--quiet", "MUSIC",       "--rate", "44100",
                                              "V7S",     "--card=none", "-S"};
  const ParsedCommandLine parsed = parse_command_line(arguments);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.player_arguments, (std::vector<std::string>{"MUSIC", "V7S", "-S"}));
  EXPECT_TRUE(parsed.options.quiet);
  EXPECT_EQ(parsed.options.rate_hz, 44100u);
  EXPECT_EQ(parsed.options.card, CardOption::none);
}

// The -- itself is dropped, and what follows is the player's even when it spells a host option, so
// --quiet here leaves the quiet flag off.
TEST(HostOptions, DoubleDashEndsThem) {
  const std::vector<std::string> arguments = {"--output=a.wav", "--", "--odd-name", "--quiet"};
  const ParsedCommandLine parsed = parse_command_line(arguments);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.output_path, "a.wav");
  EXPECT_FALSE(parsed.options.quiet);
  EXPECT_EQ(parsed.options.player_arguments, (std::vector<std::string>{"--odd-name", "--quiet"}));
}

// A value may follow = or be the next word. The first line also holds two edges: the extension is
// accepted in capitals, and 8000 is the lowest rate, since 7999 is refused below.
TEST(HostOptions, ValuesInBothForms) {
  const std::vector<std::string> arguments = {
      "--output", "x.FLAC", "--port-log=log.txt", "--rate=8000", "--card", "sb", "--jobs", "2"};
  const ParsedCommandLine parsed = parse_command_line(arguments);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.output_path, "x.FLAC");
  EXPECT_EQ(parsed.options.port_log_path, "log.txt");
  EXPECT_EQ(parsed.options.rate_hz, 8000u);
  EXPECT_EQ(parsed.options.threads, 2u);
  EXPECT_TRUE(parsed.options.player_arguments.empty());
  // Parsed as a line of its own because the audio options are refused together with --output. The
  // space in the device name stays in the value.
  const std::vector<std::string> live = {"--audio-driver", "disk", "--audio-device=Speakers A"};
  const ParsedCommandLine parsed_live = parse_command_line(live);
  ASSERT_EQ(parsed_live.error, "");
  EXPECT_EQ(parsed_live.options.audio_driver, "disk");
  EXPECT_EQ(parsed_live.options.audio_device, "Speakers A");
}

// Several number rows sit just outside their range, such as 7999 and 192001 for the rate or 256
// for the scramble start. Others join options that are fine alone but not together, such as --gain
// with --normalize; an audio option is tried both before and after --output.
TEST(HostOptions, WrongOnesSayWhatIsWrong) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--rate=7999"}, "--rate must be a whole number of Hz from 8000 to 192000, not '7999'"},
      {{"--rate=192001"}, "--rate must be a whole number of Hz from 8000 to 192000, not '192001'"},
      {{"--rate=48k"}, "--rate must be a whole number of Hz from 8000 to 192000, not '48k'"},
      {{"--card=gus"}, "--card must be 'sb' or 'none', not 'gus'"},
      {{"--jobs=0"}, "--jobs must be a whole number from 1 to 64, not '0'"},
      {{"--threads=0"}, "--threads must be a whole number from 1 to 64, not '0'"},
      // Host options are whole words: no beginnings, no short forms.
      {{"--out=a.wav"}, "unknown option '--out'"},
      {{"--output=music.mp3"},
       "--output needs a file name ending in .wav, .flac or .aiff, or '-' for standard output,"
       " not 'music.mp3'"},
      {{"--output=wav"},
       "--output needs a file name ending in .wav, .flac or .aiff, or '-' for standard output,"
       " not 'wav'"},
      {{"--normalize=loud"},
       "--normalize takes 'off' or a loudness in LUFS from -70 to -5, not 'loud'"},
      {{"--normalize=-80"},
       "--normalize takes 'off' or a loudness in LUFS from -70 to -5, not '-80'"},
      {{"--gain=61"}, "--gain must be a number of dB from -60 to 60, not '61'"},
      {{"--gain=3", "--normalize"},
       "--gain gives a fixed gain and --normalize a measured one; choose one of them"},
      {{"--format=flac", "--output=a.wav"},
       "--format goes with --output=- (standard output); a file's extension gives its format"},
      {{"--format=mp3"}, "--format must be 'wav' or 'flac', not 'mp3'"},
      {{"--output"}, "--output needs a value"},
      {{"--port-log="}, "--port-log needs a value"},
      {{"--quiet=yes"}, "--quiet takes no value"},
      {{"--=x"},
       "'--=x' has no option name after '--' (an argument of that name goes after '--': '-- "
       "--=x')"},
      {{"--output=a.wav", "--audio-driver=alsa"},
       "--audio-driver and --audio-device choose the device for live playback and do nothing"
       " with --output; leave them out, or leave out --output to play live"},
      {{"--audio-device=hw", "--output=a.wav"},
       "--audio-driver and --audio-device choose the device for live playback and do nothing"
       " with --output; leave them out, or leave out --output to play live"},
      {{"--verbose=1"}, "--verbose takes no value"},
      {{"--scramble-start=256"},
       "--scramble-start must be 'auto', 'builtin' or a number from 0 to 255 (60, 0x3C or 3Ch), "
       "not '256'"},
      {{"--scramble-start=-1"},
       "--scramble-start must be 'auto', 'builtin' or a number from 0 to 255 (60, 0x3C or 3Ch), "
       "not '-1'"},
      {{"--scramble-start=0x"},
       "--scramble-start must be 'auto', 'builtin' or a number from 0 to 255 (60, 0x3C or 3Ch), "
       "not '0x'"},
      {{"--scramble-start=100h"},
       "--scramble-start must be 'auto', 'builtin' or a number from 0 to 255 (60, 0x3C or 3Ch), "
       "not '100h'"},
      {{"--scramble-start=Auto"},
       "--scramble-start must be 'auto', 'builtin' or a number from 0 to 255 (60, 0x3C or 3Ch), "
       "not 'Auto'"},
  };
  // The first word labels a failing row, so no row may have an empty argument list.
  for (const auto& [arguments, error] : cases) {
    EXPECT_EQ(parse_command_line(arguments).error, error) << arguments[0];
  }
}

// The start value alone cannot tell whether one was given: both no option and an explicit 0 leave
// it at 0. Only the mode separates them.
TEST(HostOptions, ScrambleStartIsFoundUnlessSaidOtherwise) {
  const struct {
    // Numbers may be decimal, 0x-prefixed or h-suffixed, in either case, so 3Ch is 60 and a7H is
    // 167. In the last row the later option wins the mode, yet the 7 from the earlier one stays in
    // the start field, so a reader must look at the mode first.
    std::vector<std::string> arguments;
    ScrambleStartMode mode;
    uint8_t start;
  } rows[] = {
      {{"MUSIC"}, ScrambleStartMode::automatic, 0},
      {{"--scramble-start=builtin", "MUSIC"}, ScrambleStartMode::builtin, 0},
      {{"--scramble-start", "0", "MUSIC"}, ScrambleStartMode::given, 0},
      {{"--scramble-start=255"}, ScrambleStartMode::given, 255},
      {{"--scramble-start=0x5A"}, ScrambleStartMode::given, 0x5A},
      {{"--scramble-start=0XfF"}, ScrambleStartMode::given, 255},
      {{"--scramble-start=3Ch"}, ScrambleStartMode::given, 0x3C},
      {{"--scramble-start=a7H"}, ScrambleStartMode::given, 0xA7},
      {{"--scramble-start=7", "--scramble-start=auto"}, ScrambleStartMode::automatic, 7},
  };
  for (const auto& row : rows) {
    const ParsedCommandLine parsed = parse_command_line(row.arguments);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.scramble_start_mode, row.mode) << row.arguments[0];
    EXPECT_EQ(parsed.options.scramble_start, row.start) << row.arguments[0];
  }
  EXPECT_TRUE(parse_command_line(std::vector<std::string>{"--verbose"}).options.verbose);
}

// --jobs is the word for threads in every program; --threads still works,
// with a note, and the player's short words reach the player.
TEST(HostOptions, JobsAndItsOldSpellingAndThePlayersShortWords) {
  for (const std::vector<std::string>& line : {std::vector<std::string>{"--jobs=3", "M"},
                                               std::vector<std::string>{"--threads", "3", "M"}}) {
    const ParsedCommandLine parsed = parse_command_line(line);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.threads, 3u);
    // The old spelling gives a note, not an error, so parsing still succeeds; the new one must
    // leave the notes empty.
    EXPECT_EQ(parsed.notes, line[0] == "--jobs=3"
                                ? std::vector<std::string>{}
                                : std::vector<std::string>{"--threads is deprecated; use --jobs"});
  }
  // -h and -V look like common help and version switches but must not set those flags; all five
  // words pass through unchanged and in order.
  const ParsedCommandLine player =
      parse_command_line(std::vector<std::string>{"-h", "-S", "/s", "-V", "V7"});
  ASSERT_EQ(player.error, "");
  EXPECT_FALSE(player.options.help || player.options.version);
  EXPECT_EQ(player.options.player_arguments,
            (std::vector<std::string>{"-h", "-S", "/s", "-V", "V7"}));
}

}  // namespace
}  // namespace korvus::host

namespace korvus::host {
namespace {

// A bare --normalize never takes the next argument as its value: the file
// name after it stays the player's.
TEST(HostOptions, LevelOptionsAndWhoNormalises) {
  struct Case {
    std::vector<std::string> arguments;
    bool live_normalises;
    bool file_normalises;
    // Stays at -18 when normalising is off or a fixed gain is given, so it does not show whether
    // the level is normalised.
    double target_lufs;
    // Empty without --gain. The fractions used in the rows are exact in binary, so the doubles can
    // be compared for equality.
    std::optional<double> gain_db;
  };
  // Without options, live playback normalises and a file render does not. A bare --normalize or
  // one with a number turns it on for both; off or a fixed gain turns it off for both.
  const Case cases[] = {
      {{"MUSIC"}, true, false, -18.0, std::nullopt},
      {{"--normalize", "MUSIC"}, true, true, -18.0, std::nullopt},
      {{"--normalize=-23", "MUSIC"}, true, true, -23.0, std::nullopt},
      {{"--normalize=-14.5", "MUSIC"}, true, true, -14.5, std::nullopt},
      {{"--normalize=off", "MUSIC"}, false, false, -18.0, std::nullopt},
      {{"--gain=-6.5", "MUSIC"}, false, false, -18.0, -6.5},
      {{"--gain", "+3", "MUSIC"}, false, false, -18.0, 3.0},
  };
  for (const Case& test : cases) {
    const ParsedCommandLine parsed = parse_command_line(test.arguments);
    ASSERT_EQ(parsed.error, "") << test.arguments[0];
    EXPECT_EQ(parsed.options.player_arguments, std::vector<std::string>{"MUSIC"});
    EXPECT_EQ(parsed.options.level.normalizes(false), test.live_normalises) << test.arguments[0];
    EXPECT_EQ(parsed.options.level.normalizes(true), test.file_normalises) << test.arguments[0];
    EXPECT_EQ(parsed.options.level.target_lufs, test.target_lufs) << test.arguments[0];
    EXPECT_EQ(parsed.options.level.gain_db, test.gain_db) << test.arguments[0];
  }
  // --format belongs with --output=-, where no extension can give the format; beside
  // --output=a.wav it is refused above.
  const ParsedCommandLine to_stdout =
      parse_command_line(std::vector<std::string>{"--output=-", "--format=flac", "MUSIC"});
  ASSERT_EQ(to_stdout.error, "");
  EXPECT_TRUE(renders_to_stdout(to_stdout.options));
  EXPECT_EQ(to_stdout.options.stream_format, StreamOutput::flac);
}

}  // namespace
}  // namespace korvus::host
