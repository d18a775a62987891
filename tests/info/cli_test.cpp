// korvus-info as a user runs it, over a folder of files good and bad.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/encode/encode_scratch.h"

namespace korvus {
namespace {

// Holds the output of the latest run only: info() overwrites both strings each time, so checks
// must come before the next call.
class InfoCommand : public testing::EncodeScratch {
 protected:
  int info(const std::string& arguments) {
    const int status = run(KORVUS_INFO_BINARY, arguments);
    out_ = read_text("out.txt");
    err_ = read_text("err.txt");
    return status;
  }
  std::string out_;
  std::string err_;
};

TEST_F(InfoCommand, ReportsEveryFileItCanAndFailsForTheOthers) {
  // Written as SPEECH.KVS but asked for as speech.kvs below, so the checks need both spellings to
  // reach one file.
  ASSERT_EQ(encode("--type=2 --scramble-start=33 /usr/share/sounds/alsa/Front_Center.wav "
                   "SPEECH.KVS"),
            0);
  // Too short for the 32-byte header, yet it gets its description on stdout.
  write_bytes("short.kvs", std::vector<uint8_t>(20, 0));
  EXPECT_EQ(info("speech.kvs missing.kvs short.kvs ."), 1);
  EXPECT_NE(out_.find("File             : speech.kvs\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Type             : 2, Orvanex\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Mask start       : 33 (21h) found, confidence 1.00; korvus uses 33 (21h)\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("File             : short.kvs\n"), std::string::npos) << out_;
  EXPECT_NE(err_.find("korvus-info: missing.kvs: no such file"), std::string::npos) << err_;
  EXPECT_NE(err_.find("korvus-info: .: a directory"), std::string::npos) << err_;

  EXPECT_EQ(info("--json speech.kvs missing.kvs"), 1);
  const nlohmann::json json = nlohmann::json::parse(out_);
  // A file that fails keeps its place in the array, with an error in place of its description.
  ASSERT_EQ(json.size(), 2u) << out_;
  EXPECT_EQ(json[0]["path"], "speech.kvs");
  EXPECT_EQ(
      json[0]["scramble_start"],
      nlohmann::json::parse(R"({"found": 33, "confidence": 1.0, "builtin": 167, "used": 33})"));
  EXPECT_EQ(json[1]["path"], "missing.kvs");
  EXPECT_EQ(json[1]["error"].get<std::string>().substr(0, 12), "no such file");
  EXPECT_EQ(out_.substr(0, 4), "[\n  ") << out_;
  EXPECT_EQ(out_.substr(out_.size() - 4), "}\n]\n") << out_;

  EXPECT_EQ(info("speech.kvs"), 0);
  EXPECT_EQ(err_, "");
}

// korvus-encode reports the play time that korvus-info gives, its fade-in
// and fade-out included.
TEST_F(InfoCommand, TheEncodersLengthIsKorvusInfos) {
  for (const std::string type : {"0", "1", "2"}) {
    ASSERT_EQ(encode("--type=" + type + " /usr/share/sounds/alsa/Front_Center.wav f.kvs"), 0);
    const std::string said = read_text("out.txt");
    // The figure is the word before " s for the". In "plays 1.5 s for the" that text starts at 9;
    // searching back from 8 finds the space at 5, so the number is the 3 characters from 6.
    const size_t seconds_at = said.find(" s for the");
    ASSERT_NE(seconds_at, std::string::npos) << said;
    const size_t number_at = said.rfind(' ', seconds_at - 1) + 1;
    const double encoder_seconds = std::stod(said.substr(number_at, seconds_at - number_at));
    ASSERT_EQ(info("--json f.kvs"), 0);
    const double info_seconds = nlohmann::json::parse(out_)[0]["play_seconds"].get<double>();
    // The encoder's figure is read back from printed text, so it is held to within 0.05 s, not to
    // equality.
    EXPECT_NEAR(encoder_seconds, info_seconds, 0.05) << type << ": " << said;
  }
}

TEST_F(InfoCommand, UsageErrorsGiveStatusTwo) {
  EXPECT_EQ(info("--frobnicate x.kvs"), 2);
  EXPECT_NE(err_.find("unknown option '--frobnicate'"), std::string::npos);
  // The same splitter as every program's: a flag takes no value, "--" ends
  // the options.
  EXPECT_EQ(info("--json=yes x.kvs"), 2);
  EXPECT_NE(err_.find("--json takes no value\nTry 'korvus-info --help'."), std::string::npos)
      << err_;
  // After "--" the word is a file name, so the run fails with 1 for a file it cannot read, not
  // with 2 for usage.
  EXPECT_EQ(info("-- --json"), 1);
  EXPECT_NE(err_.find("korvus-info: --json: "), std::string::npos) << err_;
  EXPECT_EQ(info(""), 2);
  // A request for help wins over a file named before it: x.kvs is never made here, and the status
  // is still 0.
  for (const char* help : {"--help", "-h", "--he", "x.kvs -h"}) {
    EXPECT_EQ(info(help), 0) << help;
    EXPECT_NE(out_.find("Usage: korvus-info"), std::string::npos) << help;
  }
  for (const char* version : {"--version", "-V", "--v"}) {
    EXPECT_EQ(info(version), 0) << version;
    EXPECT_EQ(out_.substr(0, 12), "korvus-info ") << version;
  }
  EXPECT_EQ(info("-x a.kvs"), 2);
  EXPECT_NE(err_.find("unknown option '-x'"), std::string::npos) << err_;
}

// -q describes nothing: the status and the errors tell; --js is --json.
TEST_F(InfoCommand, QuietSaysOnlyWhatFailedAndPrefixesWork) {
  ASSERT_EQ(encode("/usr/share/sounds/alsa/Front_Center.wav speech.kvs"), 0);
  EXPECT_EQ(info("-q speech.kvs"), 0);
  // Joined, so that both streams must be empty.
  EXPECT_EQ(out_ + err_, "");
  // An option may follow a file name and still applies to it: speech.kvs is not described either.
  EXPECT_EQ(info("speech.kvs --quiet missing.kvs"), 1);
  EXPECT_EQ(out_, "");
  EXPECT_NE(err_.find("korvus-info: missing.kvs: "), std::string::npos) << err_;
  // Quiet wins over --json: not even an empty array is printed.
  EXPECT_EQ(info("-q --json speech.kvs"), 0);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(info("--js speech.kvs"), 0);
  EXPECT_EQ(out_.substr(0, 2), "[\n");
}

}  // namespace
}  // namespace korvus
