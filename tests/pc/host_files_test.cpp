/*
 * Checks how a requested name is matched to a host file and that a positioned read leaves the
 * sequential one undisturbed. The name tests fill a scratch folder with files that contain their
 * own names, so the text that opened() returns tells which file was chosen, not just that one was.
 * The rows with two spellings of one name need a host file system that keeps them as separate
 * files.
 */
#include "pc/host_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace korvus::pc {
namespace {

// A scratch folder with files whose contents are their own names.
class Folder {
 public:
  explicit Folder(const std::vector<std::string>& names)
      : dir_("korvus-names"), path_(dir_.path().string()) {
    for (const std::string& name : names) {
      // A name may hold a folder, as "SUB/MUSIC.KVS" does, and ofstream creates no folders. The
      // file's text is the whole relative name, folder included.
      std::filesystem::create_directories(std::filesystem::path(path_ + "/" + name).parent_path());
      std::ofstream(path_ + "/" + name) << name;
    }
  }
  const std::string& path() const { return path_; }

 private:
  // Declared before path_, because members are initialised in this order and path_ is taken from
  // dir_.
  korvus::testing::ScratchDir dir_;
  std::string path_;
};

// The contents of the file that a name opens, or "" when it opens none.
std::string opened(HostFiles& files, const std::string& name) {
  const FileHandle handle = files.open(name.c_str());
  if (handle == NO_FILE) return "";
  std::string text(static_cast<size_t>(files.length(handle)), '\0');
  // The count is 16 bits wide, so this helper suits files of at most 65535 bytes; the names used
  // as contents are far shorter.
  files.read(handle, reinterpret_cast<uint8_t*>(text.data()), static_cast<uint16_t>(text.size()));
  files.close(handle);
  return text;
}

TEST(HostFileNames, MatchWithoutRegardToCaseOnlyWhenNoFileHasTheExactName) {
  const struct {
    std::vector<std::string> files;
    std::string asked;
    std::string opens;  // "" for none
  } rows[] = {
      {{"MUSIC.KVS"}, "MUSIC.kvs", "MUSIC.KVS"},
      {{"music.kvs"}, "MUSIC.KVS", "music.kvs"},
      {{"Music.Kvs", "MUSIC.kvs"}, "MUSIC.kvs", "MUSIC.kvs"},  // the exact name wins
      {{"Music.Kvs", "MUSIC.KVS"}, "music.kvs", ""},           // ambiguous
      {{"SUB/MUSIC.KVS"}, "SUB/music.kvs", "SUB/MUSIC.KVS"},   // the folder as given
      {{"SUB/MUSIC.KVS"}, "sub/MUSIC.KVS", ""},                // ... is not matched
      {{"OTHER/MUSIC.KVS"}, "music.kvs", ""},                  // nor another folder
      {{"MUSIC.KVS"}, "MUSIC", ""},                            // nor another name
  };
  for (const auto& row : rows) {
    const Folder folder(row.files);
    HostFiles files;
    EXPECT_EQ(opened(files, folder.path() + "/" + row.asked), row.opens) << row.asked;
  }
}

TEST(HostFileNames, ARelativeNameMatchesInTheWorkingFolder) {
  const Folder folder({"TUNE.KVS"});
  const std::filesystem::path before = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is put back below. The check in between
  // is an EXPECT, which does not leave the test on a mismatch and so cannot skip that step.
  std::filesystem::current_path(folder.path());
  HostFiles files;
  EXPECT_EQ(opened(files, "tune.kvs"), "TUNE.KVS");
  std::filesystem::current_path(before);
}

TEST(HostFiles, ReadAtLeavesTheReadPositionAlone) {
  const Folder folder({"ABCDEFGH"});
  HostFiles files;
  const FileHandle handle = files.open((folder.path() + "/ABCDEFGH").c_str());
  ASSERT_NE(handle, NO_FILE);
  uint8_t first = 0;
  ASSERT_EQ(files.read(handle, &first, 1).bytes_read, 1);
  std::string ahead(10, '\0');
  // Offset 5 of the 8 bytes leaves F, G and H, so 3 of the 10 bytes asked for arrive.
  EXPECT_EQ(files.read_at(handle, 5, reinterpret_cast<uint8_t*>(ahead.data()), ahead.size()), 3);
  EXPECT_EQ(ahead.substr(0, 3), "FGH");
  uint8_t second = 0;
  ASSERT_EQ(files.read(handle, &second, 1).bytes_read, 1);
  // One byte was read before read_at, so the next is 'B'; a position moved by read_at would give
  // something else.
  EXPECT_EQ(second, 'B');
  EXPECT_EQ(files.read_at(NO_FILE, 0, &second, 1), -1);
}

}  // namespace
}  // namespace korvus::pc
