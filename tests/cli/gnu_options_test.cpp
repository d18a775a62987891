// The GNU-style command line of korvus-encode, korvus-info and
// korvus-convert: short and long options, bundles, values joined or apart,
// unique beginnings, "--", old spellings with their note, and the errors.
#include "cli/gnu_options.h"

#include <gtest/gtest.h>

#include "cli/vocabulary.h"

namespace korvus::cli {
namespace {

constexpr GnuOption OPTIONS[] = {
    {"output", 'o', Takes::value},
    {"overwrite", 0, Takes::nothing},
    {"quiet", 'q', Takes::nothing},
    {"verbose", 'v', Takes::nothing},
    {"version", 'V', Takes::nothing},
    {"jobs", 'j', Takes::value},
    {"code-rate", 0, Takes::value},
    {"rate", 0, Takes::value, "code-rate", "it will mean the output rate"},
};

// What a line gives: each option as "name=value" or "name", each other
// argument as "[argument]", then the notes, or the error.
std::string read(std::vector<std::string> arguments) {
  std::string events;
  const GnuParse parsed = parse_gnu_options(
      arguments, OPTIONS,
      [&events](std::string_view name, const std::optional<std::string>& value) {
        events += std::string(name) + (value ? "=" + *value : "") + " ";
        return value == "bad" ? std::string("--") + std::string(name) + " refuses 'bad'"
                              : std::string();
      },
      [&events](const std::string& argument) { events += "[" + argument + "] "; });
  for (const std::string& note : parsed.notes) events += "note: " + note + " ";
  if (!parsed.error.empty()) events += "error: " + parsed.error;
  return events;
}

TEST(GnuOptions, ReadsEverySpellingOfAnOptionInItsPlace) {
  const struct {
    std::vector<std::string> arguments;
    std::string events;
  } cases[] = {
      {{"a", "-o", "x", "b"}, "[a] output=x [b] "},
      {{"-ox", "--output=y", "--output", "z", "--out=w", "--outp", "v"},
       "output=x output=y output=z output=w output=v "},
      {{"-qv", "-j4", "-j", "5", "--jobs=6", "--j", "7"},
       "quiet verbose jobs=4 jobs=5 jobs=6 jobs=7 "},
      {{"-qj2", "a"}, "quiet jobs=2 [a] "},
      {{"--ov", "--qu", "--verb", "--vers"}, "overwrite quiet verbose version "},
      // "--" ends the options; "-" alone is an argument.
      {{"-q", "--", "-v", "--output=x", "-"}, "quiet [-v] [--output=x] [-] "},
      {{"-", "a"}, "[-] [a] "},
      // A value that starts with '-' is still the value.
      {{"-o", "-q", "--output", "--quiet"}, "output=-q output=--quiet "},
      {{"--output="}, "output= "},
      // An old spelling: the new name, and a note.
      {{"--rate=8000", "--code-rate", "9000"},
       "code-rate=8000 code-rate=9000 note: --rate is deprecated; use --code-rate (it will "
       "mean the output rate) "},
      // An exact name wins over the longer names it begins.
      {{"--rate", "1"},
       "code-rate=1 note: --rate is deprecated; use --code-rate (it will mean "
       "the output rate) "},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.arguments), c.events) << c.arguments[0];
}

TEST(GnuOptions, SaysWhatIsWrongAndStopsThere) {
  const struct {
    std::vector<std::string> arguments;
    std::string events;
  } cases[] = {
      {{"-x", "a"}, "error: unknown option '-x'"},
      {{"-qx"}, "quiet error: unknown option '-x'"},
      {{"--nothing"}, "error: unknown option '--nothing'"},
      {{"--nothing=3"}, "error: unknown option '--nothing'"},
      {{"--ver"}, "error: '--ver' could be --verbose or --version"},
      {{"--o=x"}, "error: '--o' could be --output or --overwrite"},
      {{"--quiet=yes"}, "error: --quiet takes no value"},
      {{"--qui=yes"}, "error: --quiet takes no value"},
      {{"a", "-o"}, "[a] error: --output needs a value"},
      {{"--jobs"}, "error: --jobs needs a value"},
      {{"-j", "bad", "b"}, "jobs=bad error: --jobs refuses 'bad'"},
      {{"--=x"}, "error: unknown option '--'"},
      // A byte above 7Fh is an unknown short option too, after an empty
      // argument as well (found by fuzzing: it threw).
      {{"", "-\x8an", "a"}, "[] error: unknown option '-\x8a'"},
      {{"-q\xe9"}, "quiet error: unknown option '-\xe9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.arguments), c.events) << c.arguments[0];
}

TEST(Vocabulary, OneWordForEachDeviceAndOneFormForAWrongValue) {
  EXPECT_EQ(parse_device("speaker"), DeviceChoice::speaker);
  EXPECT_EQ(parse_device("sb"), DeviceChoice::sound_blaster);
  EXPECT_EQ(parse_device("blaster"), DeviceChoice::sound_blaster);
  EXPECT_EQ(parse_device("SB"), std::nullopt);
  EXPECT_EQ(parse_device(""), std::nullopt);
  EXPECT_EQ(device_error("card"), "--device must be 'speaker' or 'sb' ('blaster' too), not 'card'");
  EXPECT_EQ(wrong_value("type", "0, 1, 2 or 3", "7"), "--type must be 0, 1, 2 or 3, not '7'");
}

}  // namespace
}  // namespace korvus::cli
