// korvus itself on files written with other starting values: it finds the
// value, plays them as the built-in ones play, and changes nothing else.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <random>
#include <string>
#include <vector>

#include "tests/encode/encode_scratch.h"

namespace korvus {
namespace {

constexpr const char* VOICE_RECORDING = "/usr/share/sounds/alsa/Front_Center.wav";

class ScramblePlayer : public testing::EncodeScratch {
 protected:
  // Plays file to name.wav with the extra arguments; the exit status.
  int render(const std::string& file, const std::string& name, const std::string& extra = "") {
    const int status = play("--output=" + name + ".wav " + extra + " " + file);
    console_ = read_text("out.txt");
    errors_ = read_text("err.txt");
    return status;
  }
  // The render's samples, and its comment tag, without the rest of its
  // tags (the title names the soundfile).
  std::vector<int16_t> samples(const std::string& name) const {
    SF_INFO info{};
    SNDFILE* file = sf_open((scratch_ / name).c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<int16_t> read(size_t(info.frames));
    sf_read_short(file, read.data(), info.frames);
    sf_close(file);
    return read;
  }
  std::string comment(const std::string& name) const {
    SF_INFO info{};
    SNDFILE* file = sf_open((scratch_ / name).c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    const char* text = sf_get_string(file, SF_STR_COMMENT);
    std::string comment = text == nullptr ? "" : text;
    sf_close(file);
    return comment;
  }
  std::string console_;
  std::string errors_;
};

TEST_F(ScramblePlayer, PlaysAFileWithAnotherStartAsTheBuiltInOnePlays) {
  for (const std::string type : {"0", "2"}) {
    for (const std::string device : {"", "S"}) {
      const std::string case_name = "type " + type + " " + device;
      ASSERT_EQ(encode("--type=" + type + " " + VOICE_RECORDING + " built-in.kvs"), 0);
      ASSERT_EQ(encode("--type=" + type + " --scramble-start=77 " + VOICE_RECORDING + " other.kvs"),
                0);
      ASSERT_EQ(render("built-in.kvs " + device, "built-in", "--scramble-start=builtin"), 0);
      const std::string built_in_console = console_;
      ASSERT_EQ(render("other.kvs " + device, "found", "--verbose"), 0);
      EXPECT_NE(errors_.find("korvus: mask counter starts at 77 (4Dh), found in the file"),
                std::string::npos)
          << case_name << ": " << errors_;
      EXPECT_EQ(samples("found.wav"), samples("built-in.wav")) << case_name;
      EXPECT_NE(comment("found.wav").find("mask counter start 77"), std::string::npos)
          << comment("found.wav");
      // The console text is the player's own, whatever was found; only the
      // file's name differs.
      std::string expected = built_in_console;
      expected.replace(expected.find("built-in.kvs"), 12, "other.kvs");
      EXPECT_EQ(console_, expected) << case_name;
      ASSERT_EQ(render("other.kvs " + device, "given", "--scramble-start=77"), 0);
      EXPECT_EQ(samples("given.wav"), samples("built-in.wav")) << case_name;
    }
  }
}

// Files made with the built-in values, and random data, play exactly as
// before: the port logs with the finder and without it are the same.
TEST_F(ScramblePlayer, BuiltInAndRandomFilesPlayExactlyAsBefore) {
  ASSERT_EQ(encode(std::string("--type=2 ") + VOICE_RECORDING + " built-in.kvs"), 0);
  std::mt19937 random(5);
  std::vector<uint8_t> noise(40000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  noise[0] = 80;
  for (const uint8_t type : {0, 3}) {
    noise[6] = type;
    write_bytes("noise" + std::to_string(type) + ".kvs", noise);
  }
  for (const std::string file : {"built-in.kvs", "noise0.kvs", "noise3.kvs"}) {
    ASSERT_EQ(render(file, "a", "--port-log=auto.log"), 0) << errors_;
    EXPECT_NE(errors_.find("mask counter starts at"), std::string::npos) << file;
    ASSERT_EQ(render(file, "b", "--port-log=builtin.log --scramble-start=builtin"), 0);
    EXPECT_EQ(read_text("auto.log"), read_text("builtin.log")) << file;
    EXPECT_EQ(read_bytes("a.wav"), read_bytes("b.wav")) << file;
  }
}

TEST_F(ScramblePlayer, SaysNothingWithoutVerboseOrPortLog) {
  ASSERT_EQ(encode(std::string("--type=0 --scramble-start=9 ") + VOICE_RECORDING + " x.kvs"), 0);
  ASSERT_EQ(render("x.kvs", "x"), 0);
  EXPECT_EQ(errors_, "");
  ASSERT_EQ(encode(std::string("--type=1 ") + VOICE_RECORDING + " two-bit.kvs"), 0);
  ASSERT_EQ(render("two-bit.kvs", "y", "--verbose --scramble-start=9"), 0);
  EXPECT_EQ(errors_, "korvus: type 1 uses no mask counter\n");
}

TEST_F(ScramblePlayer, FindsANameInAnotherCaseAsDosDid) {
  ASSERT_EQ(encode(std::string("--type=0 ") + VOICE_RECORDING + " VOICE.KVS"), 0);
  ASSERT_EQ(render("voice", "voice"), 0) << console_;
  EXPECT_NE(console_.find("Playing 'voice.kvs'"), std::string::npos) << console_;
  write_bytes("Voice.Kvs", read_bytes("VOICE.KVS"));
  EXPECT_EQ(render("voice", "again"), 1);
  EXPECT_NE(console_.find("Error opening file!"), std::string::npos) << console_;
}

// A file that is plainly not a soundfile plays as noise, as before, and
// korvus says so on stderr only: the console text is the same with or
// without the warning.
TEST_F(ScramblePlayer, WarnsOfAFileThatIsPlainlyNoSoundfile) {
  std::vector<uint8_t> wave = {'R', 'I', 'F', 'F', 0x24, 0x10, 0, 0, 'W', 'A', 'V', 'E'};
  wave.resize(4000, 0x51);
  write_bytes("song.kvs", wave);
  std::vector<uint8_t> same = wave;
  same[2] = 'G';  // no longer a RIFF start; the header's bytes 0, 1 and 6 are as before
  write_bytes("plain.kvs", same);
  ASSERT_EQ(render("song.kvs", "song"), 0) << errors_;
  EXPECT_NE(errors_.find("korvus: warning: song.kvs: the file starts as a RIFF/WAVE file does"),
            std::string::npos)
      << errors_;
  EXPECT_EQ(console_.find("RIFF"), std::string::npos) << console_;
  const std::string warned_console = console_;
  ASSERT_EQ(render("plain.kvs", "plain"), 0) << errors_;
  EXPECT_EQ(errors_.find("warning"), std::string::npos) << errors_;
  std::string expected = warned_console;
  for (size_t at = expected.find("song"); at != std::string::npos; at = expected.find("song")) {
    expected.replace(at, 4, "plain");
  }
  EXPECT_EQ(console_, expected);
}

}  // namespace
}  // namespace korvus
