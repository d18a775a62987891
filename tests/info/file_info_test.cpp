/*
 * Checks what describe() derives from a file's name, full size and leading bytes, and how
 * as_text() and as_json() put it. The files are made in memory, so the size passed can be far
 * larger than the bytes at hand. Tables of rows hold inputs beside expected results. The cases run
 * from ordinary headers through tiny and random files to names that are not UTF-8 and files of
 * other formats.
 */
#include "info/file_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/soundfile.h"

namespace korvus::info {
namespace {

// Only bytes 0, 1 and 6 are set; the rest of the header keeps the payload's filler, 0x5C.
std::vector<uint8_t> header(uint8_t divisor, uint8_t file_type, size_t payload_bytes) {
  std::vector<uint8_t> bytes(SOUNDFILE_HEADER_BYTES + payload_bytes, 0x5C);
  bytes[0] = divisor;
  bytes[1] = 0;
  bytes[6] = file_type;
  return bytes;
}

TEST(FileInfo, TellsWhatThePlayerWouldShow) {
  const struct {
    uint8_t divisor;
    uint8_t file_type;
    int64_t size;
    std::string speaker_name;
    std::string blaster_name;
    // Payload bytes times codes per byte: (29999 - 32) * 2 = 59934 for type 0, (1000000 - 32) * 4
    // = 3999872 for type 1. The unknown type 7 counts four a byte as well.
    uint64_t codes;
    // 1193184 / divisor, cut to a whole number: 1193184 / 80 = 14914.8 gives 14914. Type 2 shows
    // twice that, 44192 rather than 22096 at divisor 54, while type 3 does not.
    unsigned frequency;
    // Not simply codes over frequency: 7936 codes at 22096 Hz last 0.36 s and read as 1 secs.
    std::string play_time;
    size_t warnings;
  } rows[] = {
      {80, 0, 29999, "Converted SoundBlaster", "Converted SoundBlaster", 59934, 14914,
       "0 mins, 4 secs", 0},
      {80, 1, 1000000, "Orvanex", "Orvanex", 3999872, 14914, "4 mins, 28 secs", 0},
      {54, 2, 4000, "Orvanex", "Orvanex", 7936, 44192, "0 mins, 1 secs", 0},
      {54, 3, 4000, "Converted Pro AudioSpectrum", "Orvanex", 7936, 22096, "0 mins, 1 secs", 0},
      {80, 7, 894839, "Unknown filetype!", "Orvanex", 3579228, 14914, "2 mins, 1 secs", 1},
      {10, 0, 5000, "Converted SoundBlaster", "Converted SoundBlaster", 9936, 119318,
       "0 mins, 1 secs", 1},
  };
  for (const auto& row : rows) {
    // At most 1000 payload bytes are handed over while the size tells the whole file, so the
    // counts must come from the size: the second row has 1032 bytes for a size of 1000000.
    const std::vector<uint8_t> bytes =
        header(row.divisor, row.file_type, std::min<size_t>(1000, size_t(row.size) - 32));
    const FileInfo info = describe("x.kvs", row.size, bytes);
    ASSERT_TRUE(info.has_header);
    EXPECT_EQ(info.speaker_name, row.speaker_name) << +row.file_type;
    EXPECT_EQ(info.blaster_name, row.blaster_name) << +row.file_type;
    EXPECT_EQ(info.codes, row.codes) << +row.file_type;
    EXPECT_EQ(info.sampling_frequency_hz, row.frequency) << +row.file_type;
    EXPECT_EQ(info.reported_play_time, row.play_time) << +row.file_type;
    EXPECT_EQ(info.warnings.size(), row.warnings) << +row.file_type;
    EXPECT_EQ(info.scramble.has_value(), is_four_bit_type(row.file_type)) << +row.file_type;
  }
}

TEST(FileInfo, WarnsWhereTheHeaderLooksWrong) {
  const FileInfo zero = describe("z.kvs", 100, header(0, 0, 68));
  // No rate can be had from a divisor of 0, so rate and time stay empty rather than zero.
  EXPECT_FALSE(zero.code_rate_hz);
  EXPECT_FALSE(zero.reported_play_time);
  ASSERT_EQ(zero.warnings.size(), 1u);
  EXPECT_NE(zero.warnings[0].find("divisor 0 is below 16"), std::string::npos);

  // 32 is in the list because a header with no payload after it counts as no header; the text then
  // leaves out the type.
  for (const int64_t size : {0, 1, 31, 32}) {
    const std::vector<uint8_t> bytes(static_cast<size_t>(size), 0x50);
    const FileInfo tiny = describe("t.kvs", size, bytes);
    EXPECT_FALSE(tiny.has_header);
    ASSERT_EQ(tiny.warnings.size(), 1u);
    EXPECT_NE(tiny.warnings[0].find("32-byte header"), std::string::npos);
    EXPECT_EQ(as_text(tiny).find("Type"), std::string::npos);
  }
}

TEST(FileInfo, RandomPayloadKeepsTheBuiltInStart) {
  std::vector<uint8_t> bytes = header(80, 2, 20000);
  // A fixed seed gives the same bytes on every run. The state wraps at 32 bits, and its top byte
  // is used because the low bits of such a generator repeat soon.
  uint32_t state = 1;
  for (size_t i = SOUNDFILE_HEADER_BYTES; i < bytes.size(); ++i) {
    state = state * 1664525 + 1013904223;
    bytes[i] = static_cast<uint8_t>(state >> 24);
  }
  const FileInfo info = describe("r.kvs", static_cast<int64_t>(bytes.size()), bytes);
  // No start may stand out in noise enough to replace the built-in one.
  EXPECT_EQ(info.used_start, SCRAMBLE_START_DELTA);
  EXPECT_NE(as_text(info).find("korvus uses 167 (A7h), the built-in value"), std::string::npos);
  const nlohmann::json json = nlohmann::json::parse(as_json(info));
  EXPECT_EQ(json["scramble_start"]["builtin"], 167);
  EXPECT_EQ(json["scramble_start"]["used"], 167);
}

// Every name gives valid UTF-8 JSON that a strict parser takes: quotes,
// backslashes and control characters escaped, bytes that are not UTF-8
// replaced with U+FFFD, and then the name's every byte in "path_bytes".
TEST(FileInfo, JsonIsValidUtf8ForEveryName) {
  const struct {
    std::string name;
    std::string path;
    std::string path_bytes;  // empty: none
  } rows[] = {
      {"a\"b\\c\nd.kvs", "a\"b\\c\nd.kvs", ""},
      {"caf\xc3\xa9.kvs", "caf\xc3\xa9.kvs", ""},
      {"bad\xff.kvs", "bad\xef\xbf\xbd.kvs", "626164ff2e6b7673"},
      {"cut\xc3", "cut\xef\xbf\xbd", "637574c3"},
  };
  for (const auto& row : rows) {
    // Ten bytes are too few for a header, so the JSON must hold for a file that could not be
    // described in full, and for the error object too.
    for (const std::string& text : {as_json(describe(row.name, 10, std::vector<uint8_t>(10))),
                                    error_as_json(row.name, "gone")}) {
      const nlohmann::json json = nlohmann::json::parse(text);  // throws on invalid UTF-8
      EXPECT_EQ(json["path"], row.path) << text;
      EXPECT_EQ(json.contains("path_bytes"), !row.path_bytes.empty()) << text;
      if (!row.path_bytes.empty()) {
        EXPECT_EQ(json["path_bytes"], row.path_bytes) << text;
      }
    }
  }
}

// What a user looks for, in words and numbers, in the text and the JSON alike.
TEST(FileInfo, TellsTheEncodingChannelsAndBitRate) {
  const struct {
    uint8_t file_type;
    std::string encoding;
    unsigned bits;
  } rows[] = {{0, "4-bit levels, masked", 4},
              {1, "2-bit levels", 2},
              {2, "4-bit deltas, masked", 4},
              {3, "4-bit deltas, masked", 4},
              {9, "2-bit levels (as type 1)", 2}};
  for (const auto& row : rows) {
    // 80 minutes at 22096 codes a second.
    const int64_t size = 32 + int64_t{22096} * 4800 * row.bits / 8;
    // With 4 bits a code the size is 32 + 22096 * 4800 / 2 = 53030432, with 2 bits 26515232; both
    // last 4800 s.
    const FileInfo info = describe("long.kvs", size, header(54, row.file_type, 1000));
    EXPECT_EQ(info.encoding, row.encoding);
    EXPECT_EQ(info.bits_per_code, row.bits);
    // 1193184 / 54 is 22096 exactly, so 88384 bits a second at 4 bits a code. Type 2 is held to
    // the same rate, not to its doubled frequency.
    EXPECT_NEAR(*info.bit_rate, 1193184.0 / 54 * row.bits, 0.01);
    const std::string text = as_text(info);
    EXPECT_NE(text.find("Encoding         : " + row.encoding + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Channels         : 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" = 1:20:00."), std::string::npos) << text;
    const nlohmann::json json = nlohmann::json::parse(as_json(info));
    EXPECT_EQ(json["encoding"], row.encoding);
    EXPECT_EQ(json["channels"], 1);
    EXPECT_EQ(json["bits_per_code"], row.bits);
    EXPECT_EQ(json["play_time"].get<std::string>().substr(0, 8), "1:20:00.");
  }
  EXPECT_EQ(clock_time(3723.456), "1:02:03.46");
  // Rounding to hundredths must come first: 59.999 becomes 60.00 and carries into the minutes.
  EXPECT_EQ(clock_time(59.999), "0:01:00.00");
}

// Other formats' starts and names with another extension are plainly not
// soundfiles.
TEST(FileInfo, WarnsOfFilesThatAreNoSoundfiles) {
  const struct {
    std::string name;
    // A length given after the literal keeps the bytes past a NUL, which would otherwise end the
    // string.
    std::string start;
    std::string format;
    // Empty for dir.x/MUSIC, since a dot in a folder's name starts no extension, and for
    // MUSIC.KVS, since case does not count.
    std::string extension;
  } rows[] = {
      {"a.kvs", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "RIFF/WAVE", ""},
      {"a.kvs",
       std::string("FORM\x10\0\0\0"
                   "AIFFCOMM",
                   16),
       "FORM/AIFF", ""},
      {"a.kvs",
       std::string("fLaC\0\0\0\x22"
                   "abcd",
                   12),
       "FLAC", ""},
      {"a.kvs",
       std::string("OggS\0\x02"
                   "abcdefgh",
                   14),
       "Ogg", ""},
      {"a.kvs",
       std::string("ID3\x04\0\0"
                   "abcdefgh",
                   14),
       "ID3 (MP3)", ""},
      {"a.kvs",
       "PK\x03\x04"
       "abcdefgh",
       "ZIP", ""},
      {"a.kvs",
       std::string("\x1f\x8b\x08\0"
                   "abcdefgh",
                   12),
       "gzip", ""},
      {"a.kvs",
       "\x7f"
       "ELF\x02\x01\x01\0abcd",
       "ELF", ""},
      {"somefile.wav",
       std::string("\x52\0\0\0\0\0\x01"
                   "abcde",
                   12),
       "", ".wav"},
      {"dir.x/MUSIC",
       std::string("\x52\0\0\0\0\0\x01"
                   "abcde",
                   12),
       "", ""},
      {"MUSIC.KVS",
       std::string("\x52\0\0\0\0\0\x01"
                   "abcde",
                   12),
       "", ""},
  };
  for (const auto& row : rows) {
    std::vector<uint8_t> bytes(row.start.begin(), row.start.end());
    bytes.resize(100, 0x11);
    const FileInfo info = describe(row.name, 100, bytes);
    const nlohmann::json json = nlohmann::json::parse(as_json(info));
    if (row.format.empty() && row.extension.empty()) {
      EXPECT_FALSE(info.foreign) << row.name;
      EXPECT_FALSE(json.contains("not_a_soundfile")) << row.name;
      continue;
    }
    ASSERT_TRUE(info.foreign) << row.format;
    EXPECT_EQ(info.foreign->format, row.format);
    EXPECT_EQ(info.foreign->extension, row.extension);
    ASSERT_FALSE(info.warnings.empty());
    // The warning about a foreign file comes before any other.
    EXPECT_EQ(info.warnings[0], foreign_file_warning(*info.foreign));
    if (!row.format.empty()) {
      EXPECT_EQ(json["not_a_soundfile"]["starts_as"], row.format);
    }
    if (!row.extension.empty()) {
      EXPECT_EQ(json["not_a_soundfile"]["extension"], row.extension);
    }
  }
}

}  // namespace
}  // namespace korvus::info
