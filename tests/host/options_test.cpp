#include "host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvus::host {
namespace {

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

TEST(HostOptions, DoubleDashEndsThem) {
  const std::vector<std::string> arguments = {"--output=a.wav", "--", "--odd-name", "--quiet"};
  const ParsedCommandLine parsed = parse_command_line(arguments);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.output_path, "a.wav");
  EXPECT_FALSE(parsed.options.quiet);
  EXPECT_EQ(parsed.options.player_arguments, (std::vector<std::string>{"--odd-name", "--quiet"}));
}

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
  const std::vector<std::string> live = {"--audio-driver", "disk", "--audio-device=Speakers A"};
  const ParsedCommandLine parsed_live = parse_command_line(live);
  ASSERT_EQ(parsed_live.error, "");
  EXPECT_EQ(parsed_live.options.audio_driver, "disk");
  EXPECT_EQ(parsed_live.options.audio_device, "Speakers A");
}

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
       "--output needs a file name ending in .wav, .flac or .aiff, not 'music.mp3'"},
      {{"--output=wav"}, "--output needs a file name ending in .wav, .flac or .aiff, not 'wav'"},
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
       "--scramble-start must be 'auto', 'builtin' or a number from 0 to 255, not '256'"},
      {{"--scramble-start=-1"},
       "--scramble-start must be 'auto', 'builtin' or a number from 0 to 255, not '-1'"},
      {{"--scramble-start=0x5A"},
       "--scramble-start must be 'auto', 'builtin' or a number from 0 to 255, not '0x5A'"},
      {{"--scramble-start=Auto"},
       "--scramble-start must be 'auto', 'builtin' or a number from 0 to 255, not 'Auto'"},
  };
  for (const auto& [arguments, error] : cases) {
    EXPECT_EQ(parse_command_line(arguments).error, error) << arguments[0];
  }
}

TEST(HostOptions, ScrambleStartIsFoundUnlessSaidOtherwise) {
  const struct {
    std::vector<std::string> arguments;
    ScrambleStartMode mode;
    uint8_t start;
  } rows[] = {
      {{"MUSIC"}, ScrambleStartMode::automatic, 0},
      {{"--scramble-start=builtin", "MUSIC"}, ScrambleStartMode::builtin, 0},
      {{"--scramble-start", "0", "MUSIC"}, ScrambleStartMode::given, 0},
      {{"--scramble-start=255"}, ScrambleStartMode::given, 255},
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
    EXPECT_EQ(parsed.notes, line[0] == "--jobs=3"
                                ? std::vector<std::string>{}
                                : std::vector<std::string>{"--threads is deprecated; use --jobs"});
  }
  const ParsedCommandLine player =
      parse_command_line(std::vector<std::string>{"-h", "-S", "/s", "-V", "V7"});
  ASSERT_EQ(player.error, "");
  EXPECT_FALSE(player.options.help || player.options.version);
  EXPECT_EQ(player.options.player_arguments,
            (std::vector<std::string>{"-h", "-S", "/s", "-V", "V7"}));
}

}  // namespace
}  // namespace korvus::host
