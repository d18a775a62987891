#include "info/file_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/soundfile.h"

namespace korvus::info {
namespace {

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
    uint64_t codes;
    unsigned frequency;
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
  EXPECT_FALSE(zero.code_rate_hz);
  EXPECT_FALSE(zero.reported_play_time);
  ASSERT_EQ(zero.warnings.size(), 1u);
  EXPECT_NE(zero.warnings[0].find("divisor 0 is below 16"), std::string::npos);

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
  uint32_t state = 1;
  for (size_t i = SOUNDFILE_HEADER_BYTES; i < bytes.size(); ++i) {
    state = state * 1664525 + 1013904223;
    bytes[i] = static_cast<uint8_t>(state >> 24);
  }
  const FileInfo info = describe("r.kvs", static_cast<int64_t>(bytes.size()), bytes);
  EXPECT_EQ(info.used_start, SCRAMBLE_START_DELTA);
  EXPECT_NE(as_text(info).find("korvus uses 167, the built-in value"), std::string::npos);
  EXPECT_NE(as_json(info).find("\"builtin\": 167, \"used\": 167"), std::string::npos);
}

TEST(FileInfo, JsonEscapesTheName) {
  const FileInfo info = describe("a\"b\\c\nd.kvs", 10, std::vector<uint8_t>(10));
  const std::string json = as_json(info);
  EXPECT_EQ(json.substr(0, 31), "{\"path\": \"a\\\"b\\\\c\\u000ad.kvs\", ");
  EXPECT_EQ(error_as_json("x\ty", "gone"), "{\"path\": \"x\\u0009y\", \"error\": \"gone\"}");
}

}  // namespace
}  // namespace korvus::info
