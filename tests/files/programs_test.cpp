// What every program shares through files/: a failed write to standard
// output is an error, names found case-blind by one rule with one set of
// reasons, and names that cannot drive a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/encode/encode_scratch.h"
#include "tests/host/pty.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged.h"

namespace korvus {
namespace {

namespace fs = std::filesystem;

class Programs : public testing::EncodeScratch {
 protected:
  // Runs a shell command line in the scratch folder; its exit status.
  int shell(const std::string& command) {
    const std::string line = "cd '" + scratch_.string() + "' && " + command + " </dev/null";
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  void soundfile(const std::string& name) const {
    write_bytes(name, testing::soundfile(80, 1, testing::varied_payload(400)));
  }
  static std::string quoted(const char* binary) { return std::string("'") + binary + "'"; }
};

TEST_F(Programs, AFailedWriteToStandardOutputIsAnError) {
  soundfile("a.kvs");
  ASSERT_EQ(shell("cp /usr/share/sounds/alsa/Front_Center.wav in.wav"), 0);
  const std::string korvus = quoted(KORVUS_BINARY);
  const std::string info = quoted(KORVUS_INFO_BINARY);
  const std::string encode = quoted(KORVUS_ENCODE_BINARY);
  const std::string convert = quoted(KORVUS_CONVERT_BINARY);
  const struct {
    std::string command;
    std::string said;
  } cases[] = {
      {info + " --json a.kvs", "korvus-info: cannot write the standard output: No space left"},
      {info + " a.kvs", "korvus-info: cannot write the standard output: No space left"},
      {info + " --help", "korvus-info: cannot write the standard output"},
      {encode + " in.wav b.kvs", "korvus-encode: cannot write the standard output"},
      {encode + " --version", "korvus-encode: cannot write the standard output"},
      {convert + " --help", "korvus-convert: cannot write the standard output"},
      {korvus + " --version", "korvus: cannot write the standard output"},
      {korvus + " --output=a.wav a", "korvus: the console could not be written"},
  };
  for (const auto& [command, said] : cases) {
    EXPECT_EQ(shell(command + " >/dev/full 2>err.txt"), 1) << command;
    EXPECT_NE(read_text("err.txt").find(said), std::string::npos)
        << command << ": " << read_text("err.txt");
  }
}

// MUSIC.KVS beside Music.Kvs is ambiguous; a folder TUNE.KVS is no rival of
// Tune.kvs; a name whose only match is a folder is a directory.
TEST_F(Programs, NamesAreFoundByOneRuleWithOneSetOfReasons) {
  soundfile("MUSIC.KVS");
  soundfile("Music.Kvs");
  soundfile("Tune.kvs");
  fs::create_directory(path("TUNE.KVS"));
  fs::create_directory(path("FOLD.KVS"));
  const std::string ambiguous =
      "ambiguous: 'MUSIC.KVS' and 'Music.Kvs' both match; give the exact name\n";
  const struct {
    std::string command;
    int status;
    std::string said;
  } cases[] = {
      {quoted(KORVUS_BINARY) + " --output=m.wav music", 1,
       "korvus: cannot open 'music.kvs': " + ambiguous},
      {quoted(KORVUS_INFO_BINARY) + " music.kvs", 1, "korvus-info: music.kvs: " + ambiguous},
      {quoted(KORVUS_CONVERT_BINARY) + " --output-dir=o music.kvs", 1,
       "failed music.kvs: " + ambiguous},
      {quoted(KORVUS_BINARY) + " --output=t.wav tune", 0, ""},
      {quoted(KORVUS_INFO_BINARY) + " tune.kvs", 0, ""},
      {quoted(KORVUS_CONVERT_BINARY) + " --output-dir=o tune.kvs", 0, "converted Tune.kvs"},
      {quoted(KORVUS_BINARY) + " --output=f.wav fold", 1,
       "korvus: cannot open 'fold.kvs': a directory\n"},
      {quoted(KORVUS_INFO_BINARY) + " fold.kvs", 1, "korvus-info: fold.kvs: a directory\n"},
      {quoted(KORVUS_INFO_BINARY) + " none.kvs", 1, "korvus-info: none.kvs: no such file\n"},
  };
  for (const auto& [command, status, said] : cases) {
    EXPECT_EQ(shell(command + " >out.txt 2>err.txt"), status) << command;
    EXPECT_NE(read_text("err.txt").find(said), std::string::npos)
        << command << ": " << read_text("err.txt");
  }
}

// The system's reason in words of its own, never a library's stand-in.
TEST_F(Programs, FailuresSayWhatWentWrong) {
  soundfile("a.kvs");
  fs::create_directory(path("folder"));
  const std::string korvus = quoted(KORVUS_BINARY);
  const std::string encode = quoted(KORVUS_ENCODE_BINARY);
  // The size limit (its signal ignored) fails writes as a full disk does.
  const std::string limited = "bash -c \"trap '' XFSZ; ulimit -S -f 0; exec ";
  const struct {
    std::string command;
    std::string said;
  } cases[] = {
      {limited + korvus + " --output=a.flac a\"",
       "korvus: cannot write 'a.flac': File too large\n"},
      {limited + korvus + " --output=a.wav a\"", "korvus: cannot write 'a.wav': File too large\n"},
      {limited + korvus + " --output=a.aiff a\"",
       "korvus: cannot write 'a.aiff': File too large\n"},
      {encode + " folder b.kvs", "korvus-encode: cannot read 'folder': a directory\n"},
      {encode + " none.wav b.kvs", "korvus-encode: cannot read 'none.wav': no such file\n"},
      {encode + " a.kvs b.kvs", "korvus-encode: cannot read 'a.kvs': Format not recognised\n"},
  };
  for (const auto& [command, said] : cases) {
    // stderr through a pipe, which the size limit does not touch.
    shell("{ " + command +
          " 2>&1 >/dev/null </dev/null; echo $? >status.txt; } | cat >err.txt; true");
    EXPECT_EQ(read_text("status.txt"), "1\n") << command;
    EXPECT_EQ(read_text("err.txt"), said) << command;
  }
}

// Under any memory limit korvus-encode either encodes or says it has not
// enough memory: never a crash in a library or an uncaught exception.
TEST_F(Programs, KorvusEncodeFailsCleanlyUnderAnyMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits give";
#endif
  constexpr int RATE_HZ = 44100;
  std::vector<float> frames(size_t{2} * RATE_HZ * 60);  // a minute of stereo
  for (size_t index = 0; index < frames.size(); ++index) {
    frames[index] = 0.5f * std::sin(float(index) * 0.01f);
  }
  write_wav("long.wav", frames, RATE_HZ, 2);
  const std::string encode = quoted(KORVUS_ENCODE_BINARY);
  bool encoded = false;
  bool refused = false;
  for (int limit_kb = 20000; limit_kb <= 200000; limit_kb += 30000) {
    const int status = shell("bash -c \"ulimit -v " + std::to_string(limit_kb) + "; exec " +
                             encode + " long.wav out.kvs\" >/dev/null 2>err.txt");
    EXPECT_TRUE(status == 0 || status == 1) << limit_kb << " KB: " << status;
    if (status == 1) {
      EXPECT_EQ(read_text("err.txt"),
                "korvus-encode: not enough memory to encode 'long.wav'; free some memory, raise "
                "the limit (ulimit -v) or encode a shorter recording\n")
          << limit_kb;
    }
    (status == 0 ? encoded : refused) = true;
  }
  EXPECT_TRUE(encoded && refused);
}

// The same in fine steps over the limits where the run starts (the
// reader, the resampling thread, libsoxr's tables and first buffers, the
// code search): wherever the memory runs out, a clear message, and nothing
// left behind.
TEST_F(Programs, KorvusEncodeFailsCleanlyWhereverItsStartRunsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits give";
#endif
  std::vector<float> stereo(size_t{2} * 44100 * 2);  // two seconds
  for (size_t index = 0; index < stereo.size(); ++index) {
    stereo[index] = 0.5f * std::sin(float(index) * 0.01f);
  }
  write_wav("stereo.wav", stereo, 44100, 2);
  std::vector<float> low(size_t{1000} * 2);  // the largest ratio to resample by
  for (size_t index = 0; index < low.size(); ++index) low[index] = std::sin(float(index) * 0.3f);
  write_wav("low.wav", low, 1000);
  const std::string encode = quoted(KORVUS_ENCODE_BINARY);
  const struct {
    std::string arguments;
    std::string input;
  } cases[] = {
      {"stereo.wav out.kvs", "stereo.wav"},
      {"--device=sb --divisor=16 low.wav out.kvs", "low.wav"},
  };
  for (const auto& [arguments, input] : cases) {
    bool refused = false;
    for (int limit_kb = 20000; limit_kb <= 40000; limit_kb += 200) {
      const int status = shell("bash -c \"ulimit -v " + std::to_string(limit_kb) + "; exec " +
                               encode + " " + arguments + "\" >/dev/null 2>err.txt");
      ASSERT_TRUE(status == 0 || status == 1) << arguments << ", " << limit_kb << " KB: " << status;
      if (status == 1) {
        ASSERT_EQ(read_text("err.txt"), "korvus-encode: not enough memory to encode '" + input +
                                            "'; free some memory, raise the limit (ulimit -v) "
                                            "or encode a shorter recording\n")
            << arguments << ", " << limit_kb << " KB";
      }
      refused = refused || status == 1;
    }
    EXPECT_TRUE(refused) << arguments;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch_)) {
      EXPECT_NE(entry.path().filename().string().rfind(".korvus-", 0), 0u) << entry.path();
    }
  }
}

// Each program that writes into a folder first removes what killed runs
// left there, and says so.
TEST_F(Programs, TheTemporaryFilesOfKilledRunsAreRemovedWhereAProgramWrites) {
  soundfile("a.kvs");
  ASSERT_EQ(shell("cp /usr/share/sounds/alsa/Front_Center.wav in.wav"), 0);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const std::string left = "out/.korvus-" + std::to_string(ended) + "-0";
  const struct {
    std::string command;
    std::string program;
  } cases[] = {
      {quoted(KORVUS_BINARY) + " --output=out/a.wav a", "korvus"},
      {quoted(KORVUS_BINARY) + " --output=a.wav --port-log=out/ports.txt a", "korvus"},
      {quoted(KORVUS_ENCODE_BINARY) + " in.wav out/b.kvs", "korvus-encode"},
      {quoted(KORVUS_CONVERT_BINARY) + " a.kvs --output-dir=out --overwrite", "korvus-convert"},
  };
  for (const auto& [command, program] : cases) {
    fs::create_directories(path("out"));
    write_bytes(left, std::vector<uint8_t>(1500, 0));
    EXPECT_EQ(shell(command + " >/dev/null 2>err.txt"), 0) << command << read_text("err.txt");
    EXPECT_NE(
        read_text("err.txt").find(program + ": removed 1 temporary file (1.5 kB) that runs which "
                                            "were killed left in 'out'\n"),
        std::string::npos)
        << command << ": " << read_text("err.txt");
    EXPECT_FALSE(fs::exists(path(left))) << command;
  }
}

// A file that may be written in a folder that may not: the folder is named
// as what refuses.
TEST_F(Programs, AFolderThatCannotBeWrittenToIsNamed) {
  const std::optional<std::string> as_user = testing::unprivileged_prefix(KORVUS_BINARY);
  if (!as_user) GTEST_SKIP() << "root, and no other user can run the program";
  soundfile("a.kvs");
  fs::create_directory(path("ro"));
  write_bytes("ro/o.wav", {});
  fs::permissions(scratch_, fs::perms::all);
  fs::permissions(path("ro/o.wav"), fs::perms::all);
  fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(shell(*as_user + quoted(KORVUS_BINARY) + " --output=ro/o.wav a >/dev/null 2>err.txt"),
            1);
  EXPECT_EQ(read_text("err.txt"),
            "korvus: cannot write 'ro/o.wav': its folder 'ro' cannot be written to (Permission "
            "denied): the file is made there under a temporary name\n");
  fs::permissions(path("ro"), fs::perms::all);
}

// korvus-info's report and errors, and korvus-encode's, on a terminal.
TEST_F(Programs, NamesCannotDriveTheTerminal) {
  const std::string name = "c\033]0;TITLE\007x.kvs";
  soundfile(name);
  ASSERT_EQ(shell("cp /usr/share/sounds/alsa/Front_Center.wav in.wav"), 0);
  const struct {
    const char* binary;
    std::vector<std::string> arguments;
    std::string shown;
  } cases[] = {
      {KORVUS_INFO_BINARY, {name}, "File             : c?]0;TITLE?x.kvs"},
      {KORVUS_INFO_BINARY, {"\033[2J.kvs"}, "korvus-info: ?[2J.kvs: no such file"},
      {KORVUS_ENCODE_BINARY, {"in.wav", "e\033[2J.kvs"}, "e?[2J.kvs: type"},
      {KORVUS_ENCODE_BINARY, {"\033[2J.wav", "e.kvs"}, "korvus-encode: cannot read '?[2J.wav'"},
  };
  for (const auto& [binary, arguments, shown_text] : cases) {
    const std::string shown =
        host::testing::run_on_terminal(scratch_, binary, arguments, /*stdout_too=*/true).shown;
    EXPECT_NE(shown.find(shown_text), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace korvus
