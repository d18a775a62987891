// What korvus-convert makes of its command line and the files it finds:
// options, the player's arguments, outputs, the rules that refuse or skip a
// file, and the progress line.
#include "convert/plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "convert/convert_options.h"
#include "convert/progress.h"
#include "tests/support/test_scratch.h"

namespace korvus::convert {
namespace {

namespace fs = std::filesystem;

// Gives a braced list of words a type, so that the tests can write a command line in place.
ParsedConvertLine parse(std::vector<std::string> arguments) {
  return parse_convert_line(arguments);
}

TEST(ConvertOptions, ReadsEveryOptionAndMapsVolumeAndDeviceToThePlayersArguments) {
  // Values come both after '=' and as the next word. The word "--" ends the options, so "--b"
  // after it is an input.
  const ParsedConvertLine parsed = parse(
      {"a", "--format", "wav", "--rate=44100", "--device=blaster", "--volume=3", "--jobs=2",
       "--output-dir=out", "--recursive", "--overwrite", "--quiet", "--log=l.txt", "--", "--b"});
  ASSERT_EQ(parsed.error, "");
  const ConvertOptions& options = parsed.options;
  EXPECT_EQ(options.inputs, (std::vector<std::string>{"a", "--b"}));
  EXPECT_EQ(options.format, OutputFormat::wav);
  EXPECT_EQ(options.rate_hz, 44100u);
  EXPECT_EQ(options.jobs, 2u);
  EXPECT_EQ(*options.output_dir, "out");
  EXPECT_TRUE(options.recursive && options.overwrite && options.quiet);
  // The file comes first, then one word for volume and device: V3 from --volume=3 and S from the
  // Sound Blaster. Rate, format, jobs and the other options add nothing to the player's arguments.
  EXPECT_EQ(player_arguments(options, "x.kvs"), (std::vector<std::string>{"x.kvs", "V3S"}));

  // The same, in short options, bundled or not, and unique beginnings of
  // the long names; sb and blaster both name the Sound Blaster.
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"a", "--form", "wav", "--ra=44100", "--dev=sb", "--vol", "3",
                                 "-j2", "-o", "out", "-rq", "--overw", "--log=l.txt", "--", "--b"},
        std::vector<std::string>{"-qr", "-j", "2", "--out=out", "a", "--device", "blaster",
                                 "--format=wav", "--rate", "44100", "--volume=3", "--overwrite",
                                 "--lo", "l.txt", "--", "--b"}}) {
    // Each line must give the same options as the long form above, whose values were compared with
    // literals. The second word differs between the two lines, so it tells them apart in a failure
    // message.
    const ParsedConvertLine same = parse(line);
    ASSERT_EQ(same.error, "") << line[1];
    EXPECT_EQ(same.options.inputs, options.inputs);
    EXPECT_EQ(same.options.format, options.format);
    EXPECT_EQ(same.options.rate_hz, options.rate_hz);
    EXPECT_EQ(same.options.jobs, options.jobs);
    EXPECT_EQ(same.options.output_dir, options.output_dir);
    EXPECT_EQ(same.options.log_path, options.log_path);
    EXPECT_TRUE(same.options.recursive && same.options.overwrite && same.options.quiet);
    EXPECT_EQ(player_arguments(same.options, "x.kvs"), player_arguments(options, "x.kvs"));
  }
  EXPECT_TRUE(parse({"-h"}).options.help);
  // Case matters in short options: -V asks for the version, -v for verbose output.
  EXPECT_TRUE(parse({"-V"}).options.version);
  EXPECT_TRUE(parse({"-v", "a", "--in-place"}).options.verbose);

  // With nothing set, the player gets the file alone, without an empty option word, and the format
  // is FLAC.
  ConvertOptions plain;
  EXPECT_EQ(player_arguments(plain, "x.kvs"), (std::vector<std::string>{"x.kvs"}));
  plain.volume = 9;
  EXPECT_EQ(player_arguments(plain, "x.kvs"), (std::vector<std::string>{"x.kvs", "V9"}));
  EXPECT_EQ(extension_of(plain.format), ".flac");
}

// --scramble-start as korvus takes it, a value in decimal or hex.
TEST(ConvertOptions, TakesTheScrambleStartAsKorvusDoes) {
  // The last three rows write one number in three ways: 0x3C and 3Ch are 3 * 16 + 12 = 60. The two
  // named modes leave the start at 0.
  const struct {
    std::string value;
    host::ScrambleStartMode mode;
    uint8_t start;
  } rows[] = {{"auto", host::ScrambleStartMode::automatic, 0},
              {"builtin", host::ScrambleStartMode::builtin, 0},
              {"60", host::ScrambleStartMode::given, 60},
              {"0x3C", host::ScrambleStartMode::given, 0x3C},
              {"3Ch", host::ScrambleStartMode::given, 0x3C}};
  for (const auto& row : rows) {
    const ParsedConvertLine parsed = parse({"a", "--in-place", "--scramble-start=" + row.value});
    ASSERT_EQ(parsed.error, "") << row.value;
    EXPECT_EQ(parsed.options.scramble_start_mode, row.mode) << row.value;
    EXPECT_EQ(parsed.options.scramble_start, row.start) << row.value;
  }
  // 256 is the first value that does not fit the uint8_t; it has to be refused, not wrapped round
  // to 0.
  EXPECT_EQ(parse({"a", "--in-place", "--scramble-start=256"}).error,
            "--scramble-start must be 'auto', 'builtin' or a number from 0 to 255 (60, 0x3C or "
            "3Ch), not '256'");
}

TEST(ConvertOptions, RefusesWhatCannotBeRight) {
  // Apart from the first three rows, which test the inputs and the choice of output, each line
  // would be complete without its one mistake, so the message can only be about that. 7999 and the
  // zeros lie just below their ranges.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--in-place"}, "no file or folder to convert"},
      {{"a"}, "give either --output-dir=DIR or --in-place"},
      {{"a", "--in-place", "--output-dir=o"}, "give either --output-dir=DIR or --in-place"},
      {{"a", "--in-place", "--format=mp3"}, "--format must be 'wav', 'flac' or 'aiff', not 'mp3'"},
      {{"a", "--in-place", "--volume=0"}, "--volume must be a digit from 1 to 9, not '0'"},
      {{"a", "--in-place", "--jobs=0"}, "--jobs must be a whole number from 1 to 1024, not '0'"},
      {{"a", "--in-place", "--rate=7999"},
       "--rate must be a whole number of Hz from 8000 to 192000, not '7999'"},
      {{"a", "--in-place", "--device=card"},
       "--device must be 'speaker' or 'sb' ('blaster' too), not 'card'"},
      {{"a", "--in-place", "--o=x"}, "'--o' could be --output-dir or --overwrite"},
      {{"a", "--in-place", "-x"}, "unknown option '-x'"},
      {{"a", "--in-place", "-j"}, "--jobs needs a value"},
      {{"a", "--in-place=yes"}, "--in-place takes no value"},
      {{"a", "--in-place", "--threads=2"}, "unknown option '--threads'"},
      {{"a", "--in-place", "--output-dir"}, "--output-dir needs a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.arguments).error, c.error) << c.arguments.back();
  // Asking for help needs neither an input nor an output, so the first two refusals above must not
  // apply.
  EXPECT_EQ(parse({"--help"}).error, "");
}

// Each test runs with its own scratch folder as the working directory, so plans can be written and
// compared with short relative paths. The working directory belongs to the whole process: tests of
// this fixture cannot run side by side in threads.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvus::testing::scratch_for_current_test("korvus-plan");
    // A fatal failure in SetUp makes googletest leave out the test body, so no test writes into
    // whatever folder happened to be current.
    ASSERT_TRUE(dir_.ok()) << "cannot make a scratch directory";
    root_ = dir_.path();
    fs::current_path(root_);
  }
  // Out of the scratch directory before it goes.
  void TearDown() override { fs::current_path(fs::temp_directory_path()); }
  // A bare name has an empty parent path, which create_directories cannot make, so "." stands in
  // for it. An existing file is replaced. The default content is a single byte, enough for tests
  // that look only at names.
  static void touch(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path().empty() ? "." : path.parent_path());
    std::ofstream(path) << text;
  }
  // Plans a command line that must parse. The check is an EXPECT because googletest's ASSERT
  // macros work only in functions that return void.
  static std::vector<Job> plan(std::vector<std::string> arguments) {
    const ParsedConvertLine parsed = parse_convert_line(arguments);
    EXPECT_EQ(parsed.error, "");
    return plan_jobs(parsed.options);
  }
  // A member, so that the folder outlives TearDown, which moves the process out of it first.
  korvus::testing::ScratchDir dir_;
  fs::path root_;
};

TEST_F(PlanTest, FindsSoundfilesInAnyCaseAndKeepsTheirLayout) {
  // The last three must not be found: in "kvs" the word is the whole name and not an extension,
  // and "x.kvs.bak" ends in another one.
  for (const char* name : {"in/b.kvs", "in/A.KVS", "in/sub/c.Kvs", "in/sub/deep/d.kvs",
                           "in/notes.txt", "in/kvs", "in/x.kvs.bak"}) {
    touch(name);
  }
  // A folder with a soundfile's name must not become a job.
  fs::create_directories("in/folder.kvs");
  // The link leads from in/sub back to 'in'. Following it would find the same files again under
  // longer and longer paths.
  fs::create_directory_symlink("..", "in/sub/loop");  // not followed
  std::vector<std::pair<std::string, std::string>> found;
  for (const Job& job : plan({"in", "--output-dir=out", "--recursive", "--format=aiff"})) {
    EXPECT_EQ(job.state, JobState::pending) << job.reason;
    found.emplace_back(job.input.string(), job.output.string());
  }
  // The order is checked as well: b.kvs was made before A.KVS but comes after it. Subfolders are
  // repeated below 'out', and the extension is replaced whatever its case.
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {"in/A.KVS", "out/A.aiff"},
                       {"in/b.kvs", "out/b.aiff"},
                       {"in/sub/c.Kvs", "out/sub/c.aiff"},
                       {"in/sub/deep/d.kvs", "out/sub/deep/d.aiff"}}));
  EXPECT_EQ(plan({"in", "--output-dir=out"}).size(), 2u);  // not the subfolders
  // Starts inside the folder that holds the loop link: following it would bring in the files of
  // 'in' and make more than two jobs.
  const std::vector<Job> in_place = plan({"in/sub", "--in-place", "--recursive"});
  ASSERT_EQ(in_place.size(), 2u);
  EXPECT_EQ(in_place[1].output, "in/sub/deep/d.flac");
}

// What the bar counts: each pending file's play time from its header.
TEST_F(PlanTest, TakesEachFilesPlayTimeFromItsHeader) {
  // Divisor 54, type 2: 1193184 / 54 codes a second, two a byte.
  std::string delta(32 + 22096, '\0');
  // The string is a 32-byte header and the payload. The payload holds 2 * 22096 = 44192 codes, and
  // at 1193184 / 54 = 22096 codes a second they play for exactly 2 s.
  delta[0] = 54;
  delta[6] = 2;
  touch("in/delta.kvs", delta);
  std::string two_bit(32 + 1000, '\0');  // four codes a byte
  // 200 does not fit a signed char, so the cast is explicit and the reader has to take the byte as
  // unsigned. The 1000 payload bytes hold 4000 codes, and 4000 * 200 / 1193184 is about 0.67 s.
  two_bit[0] = char(200);
  two_bit[6] = 1;
  touch("in/two.kvs", two_bit);
  // Nine bytes are less than a header. The file is still planned, with a play time of 0.
  touch("in/short.kvs", "no header");
  const std::vector<Job> jobs = plan({"in", "--output-dir=out"});
  // The jobs come in the order of their names, delta, short, two, and the indexes below rely on
  // that.
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_NEAR(jobs[0].expected_seconds, 2 * 22096 * 54 / 1193184.0, 1e-9);
  EXPECT_EQ(jobs[1].expected_seconds, 0);
  EXPECT_NEAR(jobs[2].expected_seconds, 4000 * 200 / 1193184.0, 1e-9);
}

TEST_F(PlanTest, RefusesOrSkipsWhatWouldGoWrong) {
  touch("in/x.kvs");
  touch("in/x.KVS");  // the same output as x.kvs
  touch("in/done.kvs");
  touch("out/done.flac", "converted before");
  touch("song.flac");  // named directly: its output would be itself
  // The five are the three soundfiles in 'in', the missing file, and song.flac. A file named
  // directly is planned whatever its extension, while in a folder only soundfiles are picked up.
  const std::vector<Job> jobs =
      plan({"in", "in/x.kvs", "missing.kvs", "song.flac", "--output-dir=out"});
  ASSERT_EQ(jobs.size(), 5u);  // x.kvs named twice is converted once
  // Looks a job up by its input path, so the checks do not depend on the order of the plan.
  const auto state_of = [&](const std::string& input) {
    for (const Job& job : jobs) {
      if (job.input == input) return std::make_pair(job.state, job.reason);
    }
    return std::make_pair(JobState::pending, std::string("not planned"));
  };
  EXPECT_EQ(state_of("in/x.KVS").first, JobState::pending);
  // Capital letters sort first, so x.KVS claims out/x.flac and x.kvs, coming second, is the one
  // that fails. The reason names the file that holds the output.
  EXPECT_EQ(state_of("in/x.kvs"),
            std::make_pair(JobState::failed,
                           std::string("its output 'out/x.flac' is that of 'in/x.KVS' too")));
  EXPECT_EQ(state_of("in/done.kvs"),
            std::make_pair(JobState::skipped,
                           std::string("'out/done.flac' exists (--overwrite replaces it)")));
  EXPECT_EQ(state_of("missing.kvs").first, JobState::failed);
  // In place, the output is the input with its extension exchanged for .flac, which here gives
  // song.flac again.
  EXPECT_EQ(plan({"song.flac", "--in-place"})[0].reason, "its output would replace it");
  EXPECT_EQ(plan({"in/done.kvs", "--output-dir=out", "--overwrite"})[0].state, JobState::pending);
}

TEST(ConvertProgress, ShowsFilesAudioSpeedTimeLeftAndTheSummary) {
  // The bar and the time left count audio: 12 files of 200, but a quarter
  // of the audio.
  Progress progress{.files_done = 12,
                    .files_total = 200,
                    .audio_seconds_done = 5400,
                    .elapsed_seconds = 3,
                    .expected_seconds_done = 5400,
                    .expected_seconds_total = 21600};
  const std::string line = progress_line(progress, 100);
  // 5400 s of audio in 3 s is 1800x, and the remaining 16200 s at that speed take 9 s. By number
  // of files, the time left would come out far longer.
  EXPECT_EQ(line.substr(line.find(']') + 1), " 12/200 files  1:30:00 of audio  1800x  0:09 left");
  // At this width the bar has 40 cells, and 5400 / 21600 of them is 10. Counted by files, 12 / 200
  // would fill only 2.
  EXPECT_EQ(line.find("[##########.."), 0u) << line;
  // A small archive counts its audio in minutes and seconds; files without
  // a play time count by their number.
  EXPECT_NE(progress_line({.files_done = 1, .files_total = 3, .audio_seconds_done = 42.4}, 100)
                .find(" 1/3 files  0:42 of audio"),
            std::string::npos);
  // Without any expected play time the share is 1 / 2 by files, so 20 of the 40 cells are filled.
  EXPECT_EQ(progress_line({.files_done = 1, .files_total = 2}, 100)
                .find("[" + std::string(20, '#') + std::string(20, '.') + "] 1/2 files"),
            0u);
  // However narrow the terminal, the line may not be wider than it, or it would wrap.
  for (const size_t width : {10u, 30u, 60u, 79u})
    EXPECT_LE(progress_line(progress, width).size(), width);
  // 3725 = 1 * 3600 + 2 * 60 + 5; minutes and seconds get two digits once there are hours.
  EXPECT_EQ(clock_text(3725), "1:02:05");
  // The third job stays as constructed, and the summary counts it as not converted.
  std::vector<Job> jobs(3);
  jobs[0].state = JobState::converted;
  jobs[0].audio_seconds = 125;
  jobs[1].state = JobState::failed;
  jobs[1].input = "x.kvs";
  jobs[1].reason = "Error opening file!";
  // 125 s are shown as 2:05. 0.25 lies exactly between two tenths and is expected as 0.2, the even
  // one, as printf rounds it. Only failed jobs are listed with their reasons.
  EXPECT_EQ(summary_text(jobs, 0.25, true),
            "1 converted (2:05 of audio in 0.2 s), 0 skipped, 1 failed, 1 not converted: stopped\n"
            "failed:\n"
            "  x.kvs: Error opening file!\n");
  // Rounding has to come before the split into minutes and seconds: 59.6 becomes 60 and then 1:00,
  // not 0:60.
  EXPECT_EQ(clock_text(59.6), "1:00");
}

}  // namespace
}  // namespace korvus::convert
