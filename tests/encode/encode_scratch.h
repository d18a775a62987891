// A scratch directory of a test's own, where the real korvus-encode and
// korvus run as a user would run them, with no standard input.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_scratch.h"

namespace korvus::testing {

class EncodeScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_for_current_test("korvus-encode-test");
    ASSERT_TRUE(dir_.ok()) << "cannot make a scratch directory";
    scratch_ = dir_.path();
  }

  // Runs binary with arguments (a shell fragment) in the scratch directory;
  // its exit status, or -1 when it did not exit.
  int run(const std::string& binary, const std::string& arguments) {
    const std::string command = "cd '" + scratch_.string() + "' && '" + binary + "' " + arguments +
                                " >out.txt 2>err.txt </dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  int encode(const std::string& arguments) { return run(KORVUS_ENCODE_BINARY, arguments); }
  int play(const std::string& arguments) { return run(KORVUS_BINARY, arguments); }

  std::filesystem::path path(const std::string& name) const { return scratch_ / name; }
  std::vector<uint8_t> read_bytes(const std::string& name) const {
    std::ifstream file(scratch_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  std::string read_text(const std::string& name) const {
    const std::vector<uint8_t> bytes = read_bytes(name);
    return {bytes.begin(), bytes.end()};
  }
  void write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(scratch_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Writes interleaved float frames as a 16-bit WAV file.
  void write_wav(const std::string& name, const std::vector<float>& frames, int rate_hz,
                 int channels = 1) const {
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, frames.data(), sf_count_t(frames.size()) / channels);
    sf_close(file);
  }
  // Names in the scratch directory, to find stray temporary files.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_)) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  }

  // Removed with the fixture, also after a failed test.
  ScratchDir dir_;
  std::filesystem::path scratch_;
};

}  // namespace korvus::testing
