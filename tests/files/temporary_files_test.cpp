// Temporary files: a name no other writer of the process has, however many
// threads write into one folder; the files that killed runs left are
// removed, those of living runs never.
#include "files/temporary_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "files/replaced_file.h"
#include "files/written_stream.h"
#include "tests/support/test_scratch.h"

namespace korvus::files {
namespace {

namespace fs = std::filesystem;

// Each test works in a scratch folder of its own, so the counts of files and bytes it expects come
// only from what the test itself puts there.
class TemporaryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = korvus::testing::scratch_for_current_test("korvus-files");
    ASSERT_TRUE(scratch_.ok()) << "cannot make a scratch directory";
    folder_ = scratch_.path();
  }
  void make(const std::string& name, size_t bytes) const {
    std::ofstream(folder_ / name) << std::string(bytes, 'x');
  }
  // The id of a process that has ended.
  static pid_t ended_process() {
    // The child leaves by _exit, so it runs none of the test program's exit handlers and flushes
    // no copied stdio buffers. waitpid then reaps it: until that is done the id would still belong
    // to a zombie.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
  }
  // Removed with the fixture, also after a failed test.
  korvus::testing::ScratchDir scratch_;
  fs::path folder_;
};

TEST_F(TemporaryFiles, ManyThreadsGetNamesNoOtherHas) {
  constexpr int THREADS = 16;
  constexpr int NAMES_EACH = 500;
  std::mutex mutex;
  std::set<std::string> names;
  std::vector<std::jthread> threads;
  for (int thread = 0; thread < THREADS; ++thread) {
    threads.emplace_back([&] {
      for (int index = 0; index < NAMES_EACH; ++index) {
        const std::string name = temporary_name_beside("out/a.flac");
        // Locked only after the name is made, so the calls to temporary_name_beside can overlap
        // between threads; the mutex guards just the set.
        const std::lock_guard lock(mutex);
        names.insert(name);
      }
    });
  }
  // Destroying the jthreads joins them, so the set is read below without the lock once the last
  // insert is done.
  threads.clear();
  // A set drops duplicates, so a single name given twice would leave fewer than 16 * 500 = 8000.
  EXPECT_EQ(names.size(), size_t{THREADS * NAMES_EACH});
  EXPECT_TRUE(names.begin()->starts_with("out/.korvus-" + std::to_string(getpid()) + "-"));
}

// More writers into one folder at once than any fixed set of names holds.
TEST_F(TemporaryFiles, HundredsOfOpenReplacementsInOneFolder) {
  // Keeps every replacement alive until the test ends, so that all 500 are open together and not
  // one after another.
  std::vector<ReplacedFile> open;
  for (int index = 0; index < 500; ++index) {
    const fs::path target = folder_ / std::to_string(index);
    CreatedFile created = ReplacedFile::create(target.string());
    ASSERT_TRUE(created.file) << index << ": " << created.error;
    open.push_back(std::move(*created.file));
  }
}

TEST_F(TemporaryFiles, OnlyTheFilesOfEndedRunsAreRemoved) {
  const std::string dead = std::to_string(ended_process());
  // The parent process, which normally waits for the test and so still runs.
  const std::string living = std::to_string(getppid());
  make(".korvus-" + dead + "-0", 1500);
  make(".korvus-" + dead + "-17", 500);
  make(".korvus-" + living + "-0", 10);                    // its process runs
  make(".korvus-" + std::to_string(getpid()) + "-3", 10);  // ours
  make(".korvus-" + dead + "-x", 10);                      // not such a name
  make(".korvus-" + dead, 10);
  make("korvus-" + dead + "-1", 10);
  make("a.flac", 10);
  fs::create_directory(folder_ / (".korvus-" + dead + "-4"));  // not a file
  // Held by a process of that id elsewhere (another PID namespace).
  make(".korvus-" + dead + "-9", 10);
  // The descriptor stays open until the removal has returned, so the file is in use throughout
  // although the id in its name belongs to an ended process.
  const int held = ::open((folder_ / (".korvus-" + dead + "-9")).c_str(), O_RDONLY);
  mark_in_use(held);

  const StaleRemoval removal = remove_stale_temporaries(folder_.string());
  ::close(held);
  // Just the -0 and -17 files count: 1500 + 500 = 2000 bytes.
  EXPECT_EQ(removal.files, 2u);
  EXPECT_EQ(removal.bytes, 2000u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_)) left.insert(entry.path().filename());
  // Ten entries were made, nine files and a folder, and two are removed.
  EXPECT_EQ(left.size(), 8u);
  EXPECT_FALSE(left.contains(".korvus-" + dead + "-0"));
  EXPECT_FALSE(left.contains(".korvus-" + dead + "-17"));
  EXPECT_EQ(stale_removal_note(removal, "out"),
            "removed 2 temporary files (2.0 kB) that runs which were killed left in 'out'");
  EXPECT_EQ(stale_removal_note({}, "out"), "");
}

TEST_F(TemporaryFiles, AReplacementBeingWrittenIsInUse) {
  CreatedFile created = ReplacedFile::create((folder_ / "a.wav").string());
  ASSERT_TRUE(created.file);
  // A second open has its own open file description, so its flock conflicts with a lock held
  // through the first even within one process. LOCK_NB makes the call fail at once; without it the
  // test would wait for a lock that it holds itself.
  const int other = ::open(created.file->temporary_path().c_str(), O_RDONLY);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST(SizeText, AUnitThatFits) {
  // Units step by 1000 and show one decimal. The step is taken on the rounded value: 999'949 is
  // 999.9 kB, but 999'950 would round to 1000.0 kB and so becomes 1.0 MB.
  const std::vector<std::pair<uint64_t, std::string>> cases = {{0, "0 bytes"},
                                                               {1, "1 byte"},
                                                               {999, "999 bytes"},
                                                               {1000, "1.0 kB"},
                                                               {44'144, "44.1 kB"},
                                                               {999'949, "999.9 kB"},
                                                               {999'950, "1.0 MB"},
                                                               {310'200'000, "310.2 MB"},
                                                               {176'000'000'000, "176.0 GB"},
                                                               {5'000'000'000'000, "5.0 TB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(WrittenStream, AFullDeviceIsAFailedWrite) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::fputs("text", full);
  // The four characters fit in the stream's buffer, so fputs itself meets no error. The device
  // refuses them with ENOSPC only when the buffer is flushed, which has to happen before the
  // reason can be told.
  EXPECT_EQ(unwritten_reason(full), std::strerror(ENOSPC));
  std::fclose(full);
  std::FILE* null = std::fopen("/dev/null", "w");
  std::fputs("text", null);
  EXPECT_EQ(unwritten_reason(null), "");
  std::fclose(null);
}

}  // namespace
}  // namespace korvus::files
