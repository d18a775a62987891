#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/replaced_file.h"
#include "tests/support/test_scratch.h"

namespace korvus::files {
namespace {

namespace fs = std::filesystem;

class SameFile : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = korvus::testing::scratch_for_current_test("korvus-same");
    ASSERT_TRUE(scratch_.ok()) << "cannot make a scratch directory";
    dir_ = scratch_.path();
    std::ofstream(dir_ / "a.kvs") << "a";
    std::ofstream(dir_ / "b.kvs") << "b";
    fs::create_symlink(dir_ / "a.kvs", dir_ / "link.kvs");
    fs::create_hard_link(dir_ / "a.kvs", dir_ / "hard.kvs");
  }
  std::string at(const char* name) const { return (dir_ / name).string(); }

  // Removed with the fixture, also after a failed test.
  korvus::testing::ScratchDir scratch_;
  fs::path dir_;
};

// Every program's 'the output is the input' check: names of one file by
// link, by a detour through the folder, or not yet existing under one name.
TEST_F(SameFile, TellsNamesOfOneFileFromOthers) {
  const struct {
    std::string a;
    std::string b;
    bool same;
  } rows[] = {
      {at("a.kvs"), at("a.kvs"), true},
      {at("a.kvs"), at("link.kvs"), true},
      {at("a.kvs"), at("hard.kvs"), true},
      {at("a.kvs"), (dir_ / "." / "a.kvs").string(), true},
      {at("a.kvs"), at("b.kvs"), false},
      {at("a.kvs"), at("new.wav"), false},
      {at("new.wav"), (dir_ / "." / "new.wav").string(), true},
      {at("new.wav"), at("other.wav"), false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(same_file(row.a, row.b), row.same) << row.a << " " << row.b;
}

}  // namespace
}  // namespace korvus::files
