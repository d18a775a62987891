// korvus-encode as a user runs it: options, messages, exit status, and an
// output that is either complete or not there (or as it was) at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "encode/recording.h"
#include "encode_scratch.h"
#include "test_signal.h"

namespace korvus::testing {
namespace {

// Each test starts with in.wav in its scratch directory: 0.2 s of signal at 22050 Hz, mono, 4410
// samples. The tests run the real binary through encode() and then judge its exit status, the
// captured out.txt and err.txt, and the files it left.
class EncodeCli : public EncodeScratch {
 protected:
  void SetUp() override {
    // Must come first: it sets scratch_, which write_wav() needs to place the file.
    EncodeScratch::SetUp();
    write_wav("in.wav", test_signal(22050, 0.2), 22050);
  }
};

// A command line that must fail and a piece of text that must then stand somewhere in err.txt. The
// exit status is not part of it, since the tests that use it expect different ones: 2 for wrong
// options, 1 for unreadable input.
struct WrongOption {
  std::string arguments;
  std::string message;
};

TEST_F(EncodeCli, WrongOptionsExitWithTwoAndSayWhat) {
  // The limits on --code-rate are those on the divisor seen as rates: 1193184 / 255 = 4679.2 and
  // 1193184 / 16 = 74574. A long option may be cut short while just one option matches, so --vers
  // is accepted but --ver, which also fits --verbose, is refused.
  const WrongOption cases[] = {
      {"--type=4 in.wav o.kvs", "--type must be 0, 1, 2 or 3, not '4'"},
      {"--divisor=15 in.wav o.kvs", "--divisor 15 is below 16, the lowest that korvus plays"},
      {"--divisor=256 in.wav o.kvs", "--divisor must be a whole number up to 255"},
      {"--code-rate=100 in.wav o.kvs",
       "--code-rate must be a whole number of codes a second from 4679 to 74574, not '100'"},
      {"--device=card in.wav o.kvs",
       "--device must be 'speaker' or 'sb' ('blaster' too), not 'card'"},
      {"--target=card in.wav o.kvs", "--device must be 'speaker' or 'sb'"},
      {"--volume=0 in.wav o.kvs", "--volume must be 1 to 9"},
      {"--gain=loud in.wav o.kvs", "--gain must be a number of dB"},
      {"--gain=+-3 in.wav o.kvs", "--gain must be a number of dB"},
      {"--gain=61 in.wav o.kvs", "--gain must be a number of dB from -60 to 60"},
      {"--scramble-start=300 in.wav o.kvs",
       "--scramble-start must be a number from 0 to 255 (60, 0x3C or 3Ch)"},
      {"--frobnicate in.wav o.kvs", "unknown option '--frobnicate'"},
      {"--no-normalize=1 in.wav o.kvs", "--no-normalize takes no value"},
      {"in.wav", "needs an input recording and an output soundfile"},
      {"in.wav a.kvs b.kvs", "takes one input and one output, not 3 files"},
      {"in.wav --type", "--type needs a value"},
      {"-x in.wav o.kvs", "unknown option '-x'"},
      {"--vers in.wav o.kvs", "" /* --version: not wrong */},
      {"--ver in.wav o.kvs", "'--ver' could be --verbose or --version"},
      {"-o o.kvs in.wav b.kvs", "takes one input and one output, not 3 files"},
      {"-o o.kvs", "needs an input recording and an output soundfile"},
  };
  for (const WrongOption& wrong : cases) {
    // An empty message marks a command line that is no error and is not run here; it would fail
    // the check for status 2.
    if (wrong.message.empty()) continue;
    EXPECT_EQ(encode(wrong.arguments), 2) << wrong.arguments;
    const std::string error = read_text("err.txt");
    EXPECT_NE(error.find(wrong.message), std::string::npos) << wrong.arguments << ": " << error;
    EXPECT_NE(error.find("Try 'korvus-encode --help'."), std::string::npos);
  }
  // The three are in.wav, out.txt and err.txt. Each run writes its output over the same two
  // captures, so any further name would be a soundfile made in spite of the error.
  EXPECT_EQ(names().size(), 3u) << "only in.wav and the captured output";
}

TEST_F(EncodeCli, OptionsTakeTheirValueEitherWay) {
  ASSERT_EQ(encode("--type 1 --divisor 80 in.wav a.kvs"), 0) << read_text("err.txt");
  ASSERT_EQ(encode("--type=1 --divisor=80 in.wav b.kvs"), 0);
  EXPECT_EQ(read_bytes("a.kvs"), read_bytes("b.kvs"));
  // The header holds the divisor in byte 0 and the type in byte 6, so this shows that the values
  // arrived, not merely that both spellings agree.
  EXPECT_EQ(read_bytes("a.kvs")[0], 80);
  EXPECT_EQ(read_bytes("a.kvs")[6], 1);
}

// '-' as the output writes the soundfile to standard output, its summary
// to stderr, and no file named '-'.
TEST_F(EncodeCli, DashWritesStandardOutput) {
  ASSERT_EQ(encode("in.wav file.kvs"), 0) << read_text("err.txt");
  // Has to be read before the next run, which overwrites out.txt, this time with the soundfile
  // itself.
  const std::string summary = read_text("out.txt");
  ASSERT_EQ(encode("in.wav -"), 0) << read_text("err.txt");
  EXPECT_EQ(read_bytes("out.txt"), read_bytes("file.kvs"));
  std::string expected = summary;
  // The summary begins with the output's name, so its first 8 characters, "file.kvs", are
  // exchanged and the rest has to match to the letter.
  expected.replace(0, std::string("file.kvs").size(), "standard output");
  EXPECT_EQ(read_text("err.txt"), expected);
  EXPECT_FALSE(std::filesystem::exists(path("-")));
}

TEST_F(EncodeCli, CodeRateChoosesTheNearestDivisorAndSaysSo) {
  ASSERT_EQ(encode("--code-rate=11025 in.wav a.kvs"), 0) << read_text("err.txt");
  // Divisor 108 gives 11048 codes a second, 23 away from the rate asked for; 109 would give 10947,
  // 78 away.
  EXPECT_EQ(read_bytes("a.kvs")[0], 108);  // 1193184 / 11025 = 108.2
  EXPECT_NE(read_text("out.txt").find("--code-rate=11025: divisor 108"), std::string::npos)
      << read_text("out.txt");
}

// Every spelling of an option makes the same file; an old one says on
// stderr what replaces it.
TEST_F(EncodeCli, EverySpellingAndSynonymMakesTheSameFile) {
  // The reference is the current spelling in full. Abbreviations of it, such as --code and --dev,
  // count as current too and must print no note.
  const struct {
    std::string reference;
    std::vector<std::string> spellings;
    std::string note;  // on stderr for the old spellings, else nothing
  } cases[] = {
      {"--code-rate=11025",
       {"--code-rate 11025", "--code=11025", "--rate=11025", "--rate 11025"},
       "korvus-encode: --rate is deprecated; use --code-rate (--rate will mean the output "
       "rate, as in korvus and korvus-convert)\n"},
      {"--device=sb",
       {"--device blaster", "--dev=sb", "--target=blaster", "--targ blaster"},
       "korvus-encode: --target is deprecated; use --device\n"},
      {"--device=speaker",
       {"--target=speaker"},
       "korvus-encode: --target is deprecated; use --device\n"},
  };
  for (const auto& c : cases) {
    // With -q the reference run has nothing to say on stderr; the spellings below run without it,
    // so that a deprecation note can appear.
    ASSERT_EQ(encode(c.reference + " -q in.wav reference.kvs"), 0) << read_text("err.txt");
    EXPECT_EQ(read_text("err.txt"), "");
    for (const std::string& spelling : c.spellings) {
      ASSERT_EQ(encode(spelling + " in.wav same.kvs"), 0) << spelling << read_text("err.txt");
      EXPECT_EQ(read_bytes("same.kvs"), read_bytes("reference.kvs")) << spelling;
      // The prefix --targ covers both --target and its abbreviation, which must name the full
      // option in its note just the same.
      const bool old = spelling.starts_with("--rate") || spelling.starts_with("--targ");
      EXPECT_EQ(read_text("err.txt"), old ? c.note : "") << spelling;
    }
  }
  // The output by -o, short options bundled, and -- before a name.
  ASSERT_EQ(encode("-qo o.kvs --device=sb -- in.wav"), 0) << read_text("err.txt");
  // The q in -qo silences the summary, while the o still takes the next argument as the output.
  EXPECT_EQ(read_text("out.txt"), "");
  ASSERT_EQ(encode("--device=sb in.wav p.kvs"), 0);
  EXPECT_EQ(read_bytes("o.kvs"), read_bytes("p.kvs"));
  // -v says what was read and how it was scaled.
  ASSERT_EQ(encode("-v --no-normalize --gain=-6 in.wav v.kvs"), 0);
  // The text is cut off before the new rate, so a change of the default rate does not break this
  // test. The 0.20 s is 4410 samples / 22050 Hz.
  EXPECT_NE(read_text("err.txt").find("korvus-encode: 'in.wav': 22050 Hz, 0.20 s, resampled to "),
            std::string::npos)
      << read_text("err.txt");
  EXPECT_NE(read_text("err.txt").find("level -6.0 dB (--gain)"), std::string::npos);
}

TEST_F(EncodeCli, HelpAndVersion) {
  // The last form has no output file, which alone would be an error with status 2; asking for help
  // takes precedence.
  for (const char* help : {"--help", "-h", "--he", "in.wav -h"}) {
    EXPECT_EQ(encode(help), 0) << help;
    EXPECT_NE(read_text("out.txt").find("Usage: korvus-encode [OPTION]... INPUT OUTPUT.kvs"),
              std::string::npos)
        << help;
  }
  for (const char* version : {"--version", "-V"}) {
    EXPECT_EQ(encode(version), 0);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a test for a prefix.
    EXPECT_EQ(read_text("out.txt").rfind("korvus-encode ", 0), 0u);
  }
}

TEST_F(EncodeCli, InputThatCannotBeReadFailsAndLeavesTheOutputAsItWas) {
  // A recognisable earlier output: every failing run below names it as its output and must leave
  // these three bytes alone.
  write_bytes("keep.kvs", {1, 2, 3});
  write_bytes("junk.wav", std::vector<uint8_t>(200, 0x55));
  // A valid WAV file with no frames, which reads without error and has to be refused for its lack
  // of sound instead.
  write_wav("empty.wav", {}, 22050);
  write_wav("slow.wav", test_signal(500, 0.2), 500);
  const WrongOption cases[] = {
      {"slow.wav keep.kvs", "its sample rate of 500 Hz is outside 1000 to 768000 Hz"},
      {"missing.wav keep.kvs", "cannot read 'missing.wav'"},
      {"junk.wav keep.kvs", "cannot read 'junk.wav'"},
      {"empty.wav keep.kvs", "'empty.wav' holds no sound"},
  };
  for (const WrongOption& wrong : cases) {
    // Status 1 stands for a run that failed on its files, as against 2 for a command line that was
    // wrong.
    EXPECT_EQ(encode(wrong.arguments), 1) << wrong.arguments;
    EXPECT_NE(read_text("err.txt").find(wrong.message), std::string::npos) << read_text("err.txt");
    EXPECT_EQ(read_bytes("keep.kvs"), (std::vector<uint8_t>{1, 2, 3}));
  }
  // The seven are in.wav, keep.kvs, junk.wav, empty.wav, slow.wav, out.txt and err.txt.
  EXPECT_EQ(names().size(), 7u) << "no temporary file left behind";
}

TEST_F(EncodeCli, ASilentChoiceIsMadeButWarnedOf) {
  // At volume 1 the delta decoder's ceiling is its floor: one level.
  EXPECT_EQ(encode("--type=2 --volume=1 in.wav quiet.kvs"), 0);
  EXPECT_NE(read_text("err.txt").find("the file will play silent"), std::string::npos);
  // One step louder there is no warning, which shows that it depends on the volume and not on the
  // type alone.
  EXPECT_EQ(encode("--type=2 --volume=2 in.wav fine.kvs"), 0);
  EXPECT_EQ(read_text("err.txt"), "");
}

TEST_F(EncodeCli, TheInputIsNeverOverwritten) {
  const std::vector<uint8_t> recording = read_bytes("in.wav");
  // The same file under another spelling, which a plain comparison of the two names would let
  // through.
  EXPECT_EQ(encode("in.wav ./in.wav"), 1);
  EXPECT_NE(read_text("err.txt").find("'./in.wav' is the input recording itself"),
            std::string::npos);
  EXPECT_EQ(read_bytes("in.wav"), recording);
}

TEST_F(EncodeCli, OutputThatCannotBeWrittenFailsAndLeavesNothing) {
  EXPECT_EQ(encode("in.wav no-such-dir/out.kvs"), 1);
  EXPECT_NE(read_text("err.txt").find("cannot write 'no-such-dir/out.kvs'"), std::string::npos);
  ::mkdir(path("a-dir").c_str(), 0755);
  EXPECT_EQ(encode("in.wav a-dir"), 1);
  EXPECT_NE(read_text("err.txt").find("cannot write 'a-dir': is a directory"), std::string::npos);
  // The four are in.wav, out.txt, err.txt and the directory a-dir itself.
  EXPECT_EQ(names().size(), 4u);
}

TEST_F(EncodeCli, StereoIsMixedToMonoAndAnExistingOutputIsReplaced) {
  std::vector<float> stereo;
  // Both channels carry the same sample, so their mean is the mono signal and the two soundfiles
  // must be equal.
  for (const float sample : test_signal(22050, 0.2)) {
    stereo.push_back(sample);
    stereo.push_back(sample);
  }
  write_wav("stereo.wav", stereo, 22050, 2);
  // A one-byte file in the way of the first output; the comparison at the end fails if anything of
  // it survives.
  write_bytes("mono.kvs", {9});
  ASSERT_EQ(encode("in.wav mono.kvs"), 0);
  ASSERT_EQ(encode("stereo.wav stereo.kvs"), 0);
  EXPECT_EQ(read_bytes("mono.kvs"), read_bytes("stereo.kvs"));
}

TEST_F(EncodeCli, GainAndNormalisationSetTheLevel) {
  ASSERT_EQ(encode("--type=0 --device=sb in.wav loud.kvs"), 0);
  ASSERT_EQ(encode("--type=0 --device=sb --gain=-12 in.wav quiet.kvs"), 0);
  ASSERT_EQ(encode("--type=0 --device=sb --no-normalize in.wav raw.kvs"), 0);
  EXPECT_NE(read_bytes("loud.kvs"), read_bytes("quiet.kvs"));
  // Normalising changes the result, so in.wav must not already peak at full scale; with a louder
  // test signal this check would lose its basis.
  EXPECT_NE(read_bytes("loud.kvs"), read_bytes("raw.kvs"));
  // A single plus sign is allowed and means the same as none, whereas the +-3 among the wrong
  // options is refused.
  ASSERT_EQ(encode("--type=0 --device=sb --no-normalize --gain=+6 in.wav plus.kvs"), 0);
  ASSERT_EQ(encode("--type=0 --device=sb --no-normalize --gain=6 in.wav six.kvs"), 0);
  EXPECT_EQ(read_bytes("plus.kvs"), read_bytes("six.kvs"));
  EXPECT_NE(read_bytes("plus.kvs"), read_bytes("raw.kvs"));
}

TEST_F(EncodeCli, ARecordingInMemoryReadsAsFromItsFile) {
  const std::vector<uint8_t> bytes = read_bytes("in.wav");
  const encode::ReadRecording from_memory = encode::read_recording_from_memory(bytes, "in.wav");
  const encode::ReadRecording from_file = encode::read_recording(path("in.wav").string());
  ASSERT_EQ(from_memory.error, "");
  EXPECT_EQ(from_memory.recording.rate_hz, 22050);
  EXPECT_EQ(from_memory.recording.mono, from_file.recording.mono);
  // 22050 Hz x 0.2 s = 4410 samples.
  EXPECT_EQ(from_memory.recording.mono.size(), 4410u);
  // Forty bytes stop short of any sample, as the plain WAV header alone takes 44. The name passed
  // along turns up in the error although no such file exists.
  const encode::ReadRecording junk =
      encode::read_recording_from_memory({bytes.data(), 40}, "cut.wav");
  EXPECT_NE(junk.error.find("cannot read 'cut.wav'"), std::string::npos) << junk.error;
}

}  // namespace
}  // namespace korvus::testing
