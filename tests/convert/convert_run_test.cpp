// Whole runs of korvus-convert on small folders: the layout kept, the same
// samples as korvus --output, a bad file reported while the others convert,
// the skip and overwrite rules, and a stop or an ending signal that leaves
// nothing half-written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "format/soundfile.h"
#include "output/usable_cpus.h"
#include "tests/host/pty.h"
#include "tests/host/scratch_run.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using korvus::testing::soundfile;
using korvus::testing::varied_payload;

// About 0.54 s of sound per 1000 payload bytes at this divisor.
constexpr uint8_t DIVISOR = 80;

std::vector<uint8_t> soundfile_of(size_t payload_bytes, unsigned seed = 11) {
  return soundfile(DIVISOR, korvus::SF_CONVERTED_SB, varied_payload(payload_bytes, 37, seed));
}

class ConvertRun : public korvus::testing::ScratchRun {
 protected:
  // Runs korvus-convert in the scratch folder; its exit status, or -1.
  int convert(const std::string& arguments) {
    const std::string command = "cd '" + scratch_.string() + "' && '" + KORVUS_CONVERT_BINARY +
                                "' " + arguments + " >out.txt 2>err.txt </dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  void write_tree(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    for (const auto& [name, bytes] : files) {
      fs::create_directories((scratch_ / name).parent_path());
      write_file(name, bytes);
    }
  }
  // Every file under a folder of the scratch, relative to it, sorted.
  std::vector<std::string> tree(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_ / folder)) {
      if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), scratch_ / folder));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Starts korvus-convert in the scratch folder with these arguments and
  // --quiet; its process id.
  pid_t start_convert(std::vector<const char*> arguments) const {
    arguments.insert(arguments.begin(), KORVUS_CONVERT_BINARY);
    arguments.push_back("--quiet");
    arguments.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(scratch_.c_str()) != 0) _exit(127);
      execv(KORVUS_CONVERT_BINARY, const_cast<char* const*>(arguments.data()));
      _exit(127);
    }
    return child;
  }
  // Waits (without a deadline that matters) until a folder of the scratch
  // holds at least count files.
  void wait_for_files(const std::string& folder, size_t count) const {
    const auto files = [&] {
      std::error_code error;
      size_t found = 0;
      for (const auto& entry : fs::recursive_directory_iterator(scratch_ / folder, error)) {
        if (entry.is_regular_file()) ++found;
      }
      return found;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (files() < count && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // What korvus --output makes of the file with the player's arguments.
  std::string korvus_render(const std::string& input, const std::string& output,
                            const std::string& arguments = "") {
    EXPECT_EQ(run("--output=" + output + " " + input + " " + arguments), 0) << err();
    return read_text(output);
  }
};

TEST_F(ConvertRun, KeepsTheLayoutGivesKorvusSamplesAndReportsABadFile) {
  write_tree({{"in/a.kvs", soundfile_of(3000)},
              {"in/sub/B.KVS", soundfile_of(12000, 5)},  // over 5 s: korvus renders on two threads
              {"in/sub/deep/c.Kvs", soundfile_of(500, 7)},
              {"in/sub/empty.kvs", {}},
              {"in/notes.txt", {1, 2, 3}}});
  ASSERT_EQ(convert("in --recursive --output-dir=out --format=wav --jobs=3"), 1) << err();
  EXPECT_EQ(tree("out"), (std::vector<std::string>{"a.wav", "sub/B.wav", "sub/deep/c.wav"}));
  EXPECT_NE(
      err().find("failed in/sub/empty.kvs: the soundfile is empty: there is nothing to play\n"),
      std::string::npos)
      << err();
  EXPECT_NE(err().find("3 converted"), std::string::npos) << err();
  EXPECT_NE(err().find(", 0 skipped, 1 failed\n"), std::string::npos) << err();
  EXPECT_EQ(out(), "");  // the player's text is kept from the terminal
  const std::string expected_b = korvus_render("in/sub/B.KVS", "b.wav");
  EXPECT_TRUE(read_text("out/sub/B.wav") == expected_b);
  EXPECT_TRUE(read_text("out/a.wav") == korvus_render("in/a.kvs", "a.wav"));
  EXPECT_TRUE(korvus_render("in/sub/B.KVS", "b1.wav", "--jobs=1") == expected_b);

  // The device, volume, rate and format reach the same path as korvus's.
  ASSERT_EQ(convert("in/a.kvs --output-dir=card --device=blaster --volume=3 --rate=44100 "
                    "--format=aiff --log=log.txt"),
            0)
      << err();
  EXPECT_TRUE(read_text("card/a.aiff") == korvus_render("in/a.kvs", "a.aiff", "V3S --rate=44100"));
  const std::string log = read_text("log.txt");
  EXPECT_EQ(log.rfind("==> in/a.kvs -> card/a.aiff\n" + korvus::testing::BANNER, 0), 0u) << log;
  EXPECT_NE(log.find("*** SoundBlaster card detected and initialized ***"), std::string::npos);
}

TEST_F(ConvertRun, SkipsConvertedFilesUnlessToldToOverwrite) {
  write_tree({{"in/a.kvs", soundfile_of(2000)}, {"in/b.kvs", soundfile_of(1000, 3)}});
  ASSERT_EQ(convert("in --in-place"), 0) << err();
  const std::string converted = read_text("in/a.flac");
  ASSERT_FALSE(converted.empty());
  write_file("in/a.flac", {'o', 'l', 'd'});

  ASSERT_EQ(convert("in --in-place"), 0) << err();
  EXPECT_NE(err().find("skipped in/a.kvs: 'in/a.flac' exists (--overwrite replaces it)"),
            std::string::npos)
      << err();
  EXPECT_NE(err().find("0 converted (0:00 of audio"), std::string::npos) << err();
  EXPECT_EQ(read_text("in/a.flac"), "old");

  ASSERT_EQ(convert("in --in-place --overwrite --quiet"), 0) << err();
  EXPECT_EQ(err(), "");
  EXPECT_EQ(read_text("in/a.flac"), converted);
  EXPECT_EQ(tree("in"), (std::vector<std::string>{"a.flac", "a.kvs", "b.flac", "b.kvs"}));
}

// The player's own name record holds 127 characters and adds ".kvs" to a
// name without a dot; neither limits what korvus-convert can read.
TEST_F(ConvertRun, ConvertsFilesWhateverTheLengthOfTheirPathOrTheirDots) {
  const std::string deep = "in/" + std::string(140, 'd');
  write_tree({{deep + "/long.kvs", soundfile_of(1000)}, {"MUSIC", soundfile_of(1000)}});
  ASSERT_EQ(convert("in MUSIC --recursive --output-dir=out --log=log.txt"), 0) << err();
  EXPECT_EQ(tree("out"), (std::vector<std::string>{"MUSIC.flac", deep.substr(3) + "/long.flac"}));
  EXPECT_NE(read_text("log.txt").find("Playing 'long.kvs'"), std::string::npos);
}

TEST_F(ConvertRun, FindingNothingOrAWrongOptionIsAnError) {
  fs::create_directories(scratch_ / "empty");
  EXPECT_EQ(convert("empty --output-dir=out"), 1);
  EXPECT_NE(err().find("no soundfiles found"), std::string::npos) << err();
  EXPECT_EQ(convert("empty"), 2);
  EXPECT_EQ(err(),
            "korvus-convert: give either --output-dir=DIR or --in-place\n"
            "Try 'korvus-convert --help'.\n");
}

// The pool follows the CPUs that the process may use: under taskset, the
// CPUs of its mask (and no more than a control group allows), unless --jobs
// says otherwise.
TEST_F(ConvertRun, SizesItsPoolByTheCpusItMayUse) {
  write_tree({{"in/a.kvs", soundfile_of(200)},
              {"in/b.kvs", soundfile_of(200)},
              {"in/c.kvs", soundfile_of(200)},
              {"in/d.kvs", soundfile_of(200)}});
  const std::optional<double> limit = korvus::output::usable_cpus().limit;
  const auto expected = [&limit](unsigned cpus) {
    if (limit) cpus = std::min(cpus, unsigned(std::ceil(*limit - 1e-9)));
    return std::to_string(std::max(cpus, 1u));
  };
  const std::string said = "korvus-convert: converting 4 files, ";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"taskset -c 0 ", said + expected(1) + " at once: the CPUs that the process may use (1 in"},
      {"taskset -c 0 ", said + "3 at once: --jobs\n"}};
  if (sysconf(_SC_NPROCESSORS_ONLN) >= 2) {
    cases.push_back({"taskset -c 0,1 ", said + expected(2) +
                                            " at once: the CPUs that the "
                                            "process may use (2 in its affinity"});
  }
  for (size_t index = 0; index < cases.size(); ++index) {
    const auto& [prefix, line] = cases[index];
    const std::string jobs = index == 1 ? " --jobs=3" : "";
    const std::string command = "cd '" + scratch_.string() + "' && " + prefix + "'" +
                                KORVUS_CONVERT_BINARY + "' --verbose --quiet --overwrite" + jobs +
                                " in --output-dir=out 2>err.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << err();
    EXPECT_EQ(err().find(line), 0u) << prefix << "\n" << err();
  }
}

// On a terminal: a progress bar, erased at the end, with the failures
// above it, and no line for each converted file.
TEST_F(ConvertRun, ShowsAProgressBarOnATerminal) {
  write_tree(
      {{"in/a.kvs", soundfile_of(3000)}, {"in/b.kvs", soundfile_of(2000)}, {"in/c.kvs", {}}});
  const korvus::host::testing::ShownOnTerminal run = korvus::host::testing::run_on_terminal(
      scratch_, KORVUS_CONVERT_BINARY, {"in", "--output-dir=out"});
  ASSERT_NE(run.status, -1);
  const std::string& shown = run.shown;
  const int status = run.status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(shown.find("\r[#"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/3 files"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" of audio"), std::string::npos) << shown;
  EXPECT_NE(shown.find("failed in/c.kvs: the soundfile is empty"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("converted in/"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[K2 converted"), std::string::npos) << shown;
}

// Interrupted while rendering, the run ends by the signal, and every output
// there is whole: none half-written, no temporary file.
TEST_F(ConvertRun, AStopLeavesNothingHalfWritten) {
  // Each of 2:40, long enough to be caught while rendering; the files after
  // the first are still to come when the stop arrives.
  const std::vector<uint8_t> long_file = soundfile_of(1200000);
  write_tree({{"in/1.kvs", long_file}, {"in/2.kvs", long_file}, {"in/3.kvs", long_file}});
  const std::string reference = korvus_render("in/1.kvs", "reference.wav");

  const pid_t child = start_convert({"in", "--output-dir=out", "--jobs=1", "--format=wav"});
  ASSERT_GT(child, 0);
  // A render is under way once its output, under a temporary name, is there.
  wait_for_files("out", 1);
  kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);

  const std::vector<std::string> outputs = tree("out");
  EXPECT_LT(outputs.size(), 3u);
  for (const std::string& name : outputs) {
    EXPECT_EQ(fs::path(name).extension(), ".wav") << name;
    EXPECT_TRUE(read_text("out/" + name) == reference) << name;
  }
}

// A signal that ends the process at once (here SIGUSR1) while several
// workers render removes every worker's temporary output.
TEST_F(ConvertRun, AnEndingSignalLeavesNoTemporaryFile) {
  const std::vector<uint8_t> long_file = soundfile_of(1200000);  // 2:40 each
  write_tree({{"in/1.kvs", long_file}, {"in/2.kvs", long_file}, {"in/3.kvs", long_file}});
  const pid_t child = start_convert({"in", "--output-dir=out", "--jobs=3", "--format=wav"});
  ASSERT_GT(child, 0);
  wait_for_files("out", 3);  // every worker's temporary output
  kill(child, SIGUSR1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGUSR1);
  EXPECT_EQ(tree("out"), std::vector<std::string>{});
}

}  // namespace
