// korvus-convert against a careless command line and a hostile machine: the
// log never takes the place of a soundfile or an output and fails the run
// when it cannot be written, hundreds of workers share one folder, killed
// runs' temporary files are removed, no output writes through a link onto
// an input, the host's reason for a failure stays with its file, and names
// cannot drive the terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "format/soundfile.h"
#include "tests/host/pty.h"
#include "tests/host/scratch_run.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using korvus::testing::soundfile;
using korvus::testing::varied_payload;

// The same size gives the same bytes, so a test that writes one result under several names can
// later compare any of those files with the vector it kept.
std::vector<uint8_t> soundfile_of(size_t payload_bytes) {
  return soundfile(80, korvus::SF_CONVERTED_SB, varied_payload(payload_bytes));
}

class ConvertHardening : public korvus::testing::ScratchRun {
 protected:
  // Runs korvus-convert in the scratch folder after the shell's setup; its
  // exit status, or -1 when it did not exit (a hang ends after 60 s).
  int convert(const std::string& arguments, const std::string& setup = "true") {
    // The parts are joined with &&, so a failed cd or setup keeps the program from starting and
    // its status is what comes back. The redirections belong to the last command alone: what setup
    // prints is not in err.txt. The arguments are not quoted, so the shell splits them, and a name
    // with a blank needs quotes of its own. A hang that timeout ends is reported as 124, a status
    // that no test here expects.
    const std::string command = "cd '" + scratch_.string() + "' && " + setup + " && timeout 60 '" +
                                KORVUS_CONVERT_BINARY + "' " + arguments +
                                " >out.txt 2>err.txt </dev/null";
    const int raw = std::system(command.c_str());
    // system() gives a wait status, not an exit code. When no shell could be started it gives -1,
    // which WIFEXITED does not take for an exit, so that case ends as -1 too.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  // Gives every name the same bytes. Names are relative to the scratch folder and may contain
  // folders that do not exist yet; these are made first.
  void write_files(const std::vector<std::string>& names, const std::vector<uint8_t>& bytes) {
    for (const std::string& name : names) {
      fs::create_directories((scratch_ / name).parent_path());
      write_file(name, bytes);
    }
  }
  // Counts only what lies directly in the folder. A folder that cannot be opened counts as 0,
  // because the error_code form gives an empty range instead of throwing; the killed-run test
  // relies on this, as it polls before the program has made 'out'.
  size_t temporaries_in(const std::string& folder) const {
    size_t found = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(scratch_ / folder, error)) {
      if (entry.path().filename().string().starts_with(".korvus-")) ++found;
    }
    return found;
  }
};

TEST_F(ConvertHardening, TheLogNeverReplacesASoundfileAnOutputOrAnotherFile) {
  const std::vector<uint8_t> sound = soundfile_of(1000);
  // done/a.kvs exists only to give out/a.flac a known content, so that the case whose log is that
  // very output has something to lose.
  write_files({"src/a.kvs", "src/b.kvs", "done/a.kvs"}, sound);
  write_file("notes.txt", {'n'});
  fs::create_directories(scratch_ / "emptydir");
  ASSERT_EQ(convert("done --output-dir=out"), 0) << err();
  const std::string converted = read_text("out/a.flac");
  // Nobody reads this FIFO, so a program that opened it for writing would block until timeout
  // ended it, and the status would be 124 instead of 1.
  ASSERT_EQ(mkfifo((scratch_ / "fifo").c_str(), 0600), 0);
  const struct {
    std::string arguments;
    std::string said;
  } cases[] = {
      // --log takes the first soundfile as its value.
      {"--in-place --log src/a.kvs src/b.kvs", "the log 'src/a.kvs': it is named like a soundfile"},
      {"--in-place --log=src/b.kvs src", "the log 'src/b.kvs': it is named like a soundfile"},
      {"--output-dir=out --log=out/a.flac done", "it is the output of 'done/a.kvs'"},
      {"--output-dir=out --log=fifo src", "the log 'fifo': not a regular file"},
      {"--output-dir=out --log=/dev/full src", "the log '/dev/full': not a regular file"},
      {"--output-dir=out --log=. src", "the log '.': is a directory"},
      {"--output-dir=out --log=notes.txt emptydir", "no soundfiles found"},
  };
  // The cases share one folder and run in turn. Each run truncates err.txt, so err() holds the
  // messages of the last run only.
  for (const auto& [arguments, said] : cases) {
    EXPECT_EQ(convert(arguments), 1) << arguments;
    EXPECT_NE(err().find(said), std::string::npos) << arguments << ": " << err();
  }
  // Compared inside EXPECT_TRUE, so that a mismatch does not print the binary contents of both
  // files.
  EXPECT_TRUE(read_text("src/a.kvs") == std::string(sound.begin(), sound.end()));
  EXPECT_TRUE(read_text("src/b.kvs") == std::string(sound.begin(), sound.end()));
  EXPECT_TRUE(read_text("out/a.flac") == converted);
  EXPECT_EQ(read_text("notes.txt"), "n");
  EXPECT_FALSE(fs::exists(scratch_ / "src/a.flac"));  // nothing was converted
}

// Written where the file size limit stops it (as a full disk would): the
// run fails, and the log that was there stays as it was.
TEST_F(ConvertHardening, ALogThatCannotBeWrittenFailsTheRun) {
  std::vector<std::string> names;
  for (int index = 0; index < 60; ++index) names.push_back("in/" + std::to_string(index) + ".kvs");
  // The size limit set below holds for every file the program writes, so the soundfiles are tiny
  // and numerous: the log, which gathers text for 60 files, is what has to outgrow it.
  write_files(names, soundfile_of(100));
  write_file("log.txt", {'o', 'l', 'd'});
  // An ignored signal stays ignored across exec. Without the trap, SIGXFSZ would kill the program
  // at the limit; with it, the write fails with "File too large" and the program can report that.
  // The unit of ulimit -f depends on the shell: 24 blocks are 12288 bytes at 512 a block and 24576
  // at 1024.
  EXPECT_EQ(convert("in --output-dir=out --log=log.txt --quiet", "trap '' XFSZ && ulimit -f 24"),
            1);
  EXPECT_NE(err().find("korvus-convert: the log 'log.txt' could not be written (File too large); "
                       "it was not kept"),
            std::string::npos)
      << err();
  EXPECT_EQ(read_text("log.txt"), "old");
  // The log lies in the scratch folder itself, so a partly written log under a temporary name
  // would be counted here.
  EXPECT_EQ(temporaries_in("."), 0u);
  // Without the limit the same run keeps its log.
  EXPECT_EQ(convert("in --output-dir=out --log=log.txt --quiet --overwrite"), 0) << err();
  EXPECT_NE(read_text("log.txt").find("==> in/59.kvs -> out/59.flac\n"), std::string::npos);
}

TEST_F(ConvertHardening, HundredsOfWorkersWriteIntoOneFolder) {
  std::vector<std::string> names;
  for (int index = 0; index < 400; ++index) names.push_back("in/" + std::to_string(index) + ".kvs");
  write_files(names, soundfile_of(200));
  // With as many workers as files, all 400 can be creating files in 'out' at the same time.
  ASSERT_EQ(convert("in --output-dir=out --jobs=400 --quiet"), 0) << err();
  // The exact count works both ways: a lost output makes it smaller, a leftover temporary file
  // makes it larger.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_ / "out"), fs::directory_iterator()), 400);
}

TEST_F(ConvertHardening, TheTemporaryFilesOfAKilledRunAreRemovedByTheNext) {
  // The files must be long: both conversions have to be still under way when the loop below sees
  // their temporary files and the kill arrives.
  write_files({"in/1.kvs", "in/2.kvs"}, soundfile_of(1200000));  // 2:40 each
  // Started by fork and exec, not by convert(), so that the child's pid is the program's own and
  // SIGKILL does not hit a shell or timeout instead.
  const pid_t child = fork();
  if (child == 0) {
    // Only the child changes folder. It leaves by _exit on failure, so that it never goes on to
    // run the parent's tests or exit handlers.
    if (chdir(scratch_.c_str()) != 0) _exit(127);
    execl(KORVUS_CONVERT_BINARY, KORVUS_CONVERT_BINARY, "in", "--output-dir=out", "--jobs=2",
          "--format=wav", "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Two files and two jobs give two temporary files at once. Should they never appear together,
  // the loop ends after 120 s and the assertion below fails.
  while (temporaries_in("out") < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(child, SIGKILL);
  // Reaping the child makes sure it is gone before the next run looks for files whose owner is
  // dead.
  waitpid(child, nullptr, 0);
  ASSERT_EQ(temporaries_in("out"), 2u);
  // The next run has other inputs and shares only the output folder with the killed one, so the
  // cleaning goes by the output folder.
  write_files({"next/a.kvs"}, soundfile_of(500));
  ASSERT_EQ(convert("next --output-dir=out"), 0) << err();
  // The text between the parentheses is not compared, which is why the message is looked for in
  // two pieces.
  EXPECT_NE(err().find("korvus-convert: removed 2 temporary files ("), std::string::npos) << err();
  EXPECT_NE(err().find(") that runs which were killed left in 'out'\n"), std::string::npos)
      << err();
  EXPECT_EQ(temporaries_in("out"), 0u);
  EXPECT_TRUE(fs::exists(scratch_ / "out/a.flac"));
}

TEST_F(ConvertHardening, NoOutputWritesThroughALinkOntoAnInput) {
  const std::vector<uint8_t> sound = soundfile_of(1000);
  write_files({"s2/a.kvs", "s2/b.kvs"}, sound);
  fs::create_directories(scratch_ / "o2");
  // A relative link target is resolved from the link's own folder, so from o2 this leads to
  // s2/a.kvs. Writing b's output through it would replace the other input.
  fs::create_symlink("../s2/a.kvs", scratch_ / "o2/b.flac");
  // Without --overwrite an output that exists is skipped, and the link would not be put to the
  // test.
  EXPECT_EQ(convert("s2 --output-dir=o2 --overwrite"), 1);
  EXPECT_NE(err().find("failed s2/b.kvs: its output 'o2/b.flac' is the soundfile 's2/a.kvs'; "
                       "choose another output\n"),
            std::string::npos)
      << err();
  EXPECT_TRUE(read_text("s2/a.kvs") == std::string(sound.begin(), sound.end()));
  // One refused file makes the exit status 1 but does not keep the others from being converted.
  EXPECT_TRUE(fs::exists(scratch_ / "o2/a.flac"));
}

TEST_F(ConvertHardening, NamesAreFoundAsKorvusFindsThem) {
  // This needs a file system that tells case apart: on another, MUSIC.KVS and Music.Kvs would be
  // one file and nothing would be ambiguous.
  write_files({"Sub/ABC.KVS", "two/MUSIC.KVS", "two/Music.Kvs"}, soundfile_of(500));
  EXPECT_EQ(convert("Sub/abc.kvs two/music.kvs --output-dir=out"), 1);
  // The output is named after the file that was found, ABC.KVS, not after the argument abc.kvs.
  EXPECT_TRUE(fs::exists(scratch_ / "out/ABC.flac")) << err();
  EXPECT_NE(err().find("failed two/music.kvs: ambiguous: 'MUSIC.KVS' and 'Music.Kvs' both match; "
                       "give the exact name\n"),
            std::string::npos)
      << err();
}

TEST_F(ConvertHardening, TheHostsReasonStaysWithItsFile) {
  write_files({"s/priv.kvs"}, soundfile_of(500));
  fs::permissions(scratch_ / "s/priv.kvs", fs::perms::none);
  // Root can read a file whatever its permissions, so the failure needs another user. The prefix
  // goes straight before the quoted program and must therefore bring its own separating blank.
  const std::optional<std::string> as_user =
      korvus::testing::unprivileged_prefix(KORVUS_CONVERT_BINARY);
  if (!as_user) GTEST_SKIP() << "root, and no other user can run the program";
  // The other user must be able to create 'out' in the scratch folder and to list 's'; only
  // priv.kvs itself stays closed.
  fs::permissions(scratch_, fs::perms::all);
  fs::permissions(scratch_ / "s", fs::perms::all);
  const std::string command = "cd '" + scratch_.string() + "' && " + *as_user + "'" +
                              KORVUS_CONVERT_BINARY + "' s --output-dir=out >out.txt 2>err.txt";
  const int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  // The program's own lines start with "korvus-convert: ", which does not contain this text, so
  // they do not disturb the search.
  EXPECT_EQ(err().find("korvus: "), std::string::npos) << err();
  EXPECT_NE(err().find("failed s/priv.kvs: cannot open 's/priv.kvs': permission denied\n"),
            std::string::npos)
      << err();
  // The two leading blanks tell this line of the closing summary from the "failed" line checked
  // above, where a single blank stands before the name.
  EXPECT_NE(err().find("  s/priv.kvs: cannot open 's/priv.kvs': permission denied\n"),
            std::string::npos)
      << err();
}

TEST_F(ConvertHardening, NamesCannotDriveTheTerminal) {
  // ESC ]0; up to BEL sets a terminal's window title, and ESC [2J clears its screen. An octal
  // escape ends after three digits, so the x after \007 is a plain letter.
  const std::string name = "in/c\033]0;TITLE\007x\033[2J.kvs";
  write_files({name}, {});  // empty: it fails, and its name is shown
  const std::string shown = korvus::host::testing::run_on_terminal(scratch_, KORVUS_CONVERT_BINARY,
                                                                   {"in", "--output-dir=out"})
                                .shown;
  // ESC and BEL each become one '?', while the printable rest of each sequence stays: the name's
  // three control characters give three question marks.
  EXPECT_NE(shown.find("failed in/c?]0;TITLE?x?[2J.kvs"), std::string::npos) << shown;
  // These two look at everything the terminal received, so the program's own display may not use
  // either sequence.
  EXPECT_EQ(shown.find("\033]"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\033[2J"), std::string::npos) << shown;
}

}  // namespace
