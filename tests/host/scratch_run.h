// Runs the real korvus binary as a user would, in a scratch directory of
// its own, with stdout and stderr captured and no standard input.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvus::testing {

class ScratchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::filesystem::temp_directory_path() /
               ("korvus-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  // Runs korvus with the arguments (a shell fragment) after the environment
  // settings; returns its exit status, or -1 when it did not exit.
  int run(const std::string& arguments, const std::string& environment = "") {
    const std::string command = "cd '" + scratch_.string() + "' && " + environment + " '" +
                                KORVUS_BINARY + "' " + arguments + " >out.txt 2>err.txt </dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string read_text(const std::string& name) const {
    std::ifstream file(scratch_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(scratch_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::string out() const { return read_text("out.txt"); }
  std::string err() const { return read_text("err.txt"); }

  std::filesystem::path scratch_;
};

}  // namespace korvus::testing
