/*
 * Checks file reads through the DOS read call and the storage of interrupt vectors on a VirtualPc.
 * The tests that compare file contents write a known byte pattern to a temporary file, open it
 * through the board's file table and gather what successive reads return. The read results tell
 * three outcomes apart: a full count, a short or zero count at the end of the file with carry
 * clear, and carry set for a handle that is not open or a host read that fails.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/virtual_pc.h"

namespace korvus::pc {
namespace {

class TemporaryFile {
 public:
  // The constructor reports no failure itself, so a test must assert ok() before it relies on the
  // contents.
  explicit TemporaryFile(const std::vector<uint8_t>& bytes)
      : path_((std::filesystem::temp_directory_path() / "korvus-dos-XXXXXX").string()) {
    // mkstemp replaces the X's in place, so path_ is a writable string and holds the real name
    // from here on.
    const int descriptor = mkstemp(path_.data());
    if (descriptor >= 0) {
      ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
      ::close(descriptor);
      ok_ = written == static_cast<ssize_t>(bytes.size());
    }
  }
  ~TemporaryFile() { ::unlink(path_.c_str()); }
  // The destructor unlinks the path, so a copy would delete the file while the other object still
  // names it.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const char* path() const { return path_.c_str(); }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

struct ReadStep {
  uint16_t asked = 0;
  DosRead result;
};

TEST(DosTest, ReadsFromTheHostFileAndReportsShortReadsAndErrors) {
  std::vector<uint8_t> bytes(10);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  const TemporaryFile file(bytes);
  ASSERT_TRUE(file.ok());
  VirtualPc pc;
  DosServices& dos = pc;
  const FileHandle handle = pc.files().open(file.path());
  ASSERT_NE(handle, NO_FILE);

  // The first four reads take 1 + 1 + 4 + 1 = 7 of the 10 bytes, so the request for 10 gets the
  // last 3. The read after that gets 0 with carry clear, because the end of the file is not an
  // error.
  const std::vector<ReadStep> steps = {
      {1, {.carry = false, .bytes_read = 1}},  {1, {.carry = false, .bytes_read = 1}},
      {4, {.carry = false, .bytes_read = 4}},  {1, {.carry = false, .bytes_read = 1}},
      {10, {.carry = false, .bytes_read = 3}},  // short: the file ends
      {1, {.carry = false, .bytes_read = 0}},
  };
  std::vector<uint8_t> got;
  for (const ReadStep& step : steps) {
    // The filler 0xEE lies outside the file's bytes, A0h to A9h, so a byte that the read did not
    // write can be told from one it did.
    std::vector<uint8_t> buffer(step.asked, 0xEE);
    const DosRead result = dos.read(handle, buffer.data(), step.asked);
    EXPECT_EQ(result.carry, step.result.carry);
    EXPECT_EQ(result.bytes_read, step.result.bytes_read);
    got.insert(got.end(), buffer.begin(), buffer.begin() + result.bytes_read);
    // Nothing past the count read is touched.
    for (size_t i = result.bytes_read; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
  }
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(pc.now(), 0u);  // DOS calls take no virtual time

  uint8_t byte = 0;
  // The standard devices' handles and one never given out are not open.
  for (const FileHandle other : {FileHandle{0}, FileHandle{4}, FileHandle(handle + 1)}) {
    EXPECT_TRUE(dos.read(other, &byte, 1).carry) << other;
  }
  pc.files().close(handle);
  EXPECT_TRUE(dos.read(handle, &byte, 1).carry);
  EXPECT_TRUE(dos.read(NO_FILE, &byte, 1).carry);
}

TEST(DosTest, SmallReadsGiveTheWholeFileInOrderAcrossBufferRefills) {
  // Longer than the read buffer of 1 MiB, so that reads of one byte and of
  // a few meet its refills at every offset.
  std::vector<uint8_t> bytes((1 << 20) * 2 + 5);
  // i * 7 alone repeats every 256 bytes, which divides 1 MiB. The i / 251 term makes bytes 1 MiB
  // apart differ by 81 or 82 (mod 256), so a block repeated or skipped at a refill shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const TemporaryFile file(bytes);
  ASSERT_TRUE(file.ok());
  VirtualPc pc;
  DosServices& dos = pc;
  const FileHandle handle = pc.files().open(file.path());
  ASSERT_NE(handle, NO_FILE);
  std::vector<uint8_t> got;
  // One round asks for 260 bytes. After 4032 rounds 1,048,320 bytes are read, and the 1 MiB mark
  // lies 256 bytes further on, inside the read of 250 that covers offsets 7 to 256 of its round.
  constexpr uint16_t SIZES[] = {1, 1, 1, 3, 1, 250, 1, 2};
  for (size_t read = 0;; ++read) {
    const uint16_t asked = SIZES[read % std::size(SIZES)];
    // Sized for the largest entry of SIZES; a larger entry needs a larger buffer.
    uint8_t buffer[250];
    const DosRead result = dos.read(handle, buffer, asked);
    ASSERT_FALSE(result.carry);
    got.insert(got.end(), buffer, buffer + result.bytes_read);
    if (result.bytes_read < asked) break;
  }
  EXPECT_EQ(got, bytes);
}

TEST(DosTest, AFailingHostReadSetsCarry) {
  // A regular file whose first bytes cannot be read: the unmapped page 0
  // of this process's memory.
  VirtualPc pc;
  const FileHandle handle = pc.files().open("/proc/self/mem");
  if (handle == NO_FILE) GTEST_SKIP() << "no /proc/self/mem";
  uint8_t buffer[16] = {};
  const DosRead result = pc.read(handle, buffer, sizeof buffer);
  EXPECT_TRUE(result.carry);
  EXPECT_EQ(result.bytes_read, 0);
}

TEST(DosTest, VectorsHoldWhatWasSet) {
  VirtualPc pc;
  int marker = 0;
  const InterruptVector vector{[](void* context) { ++*static_cast<int*>(context); }, &marker};
  const InterruptVector bios = pc.get_vector(TIMER_VECTOR);
  pc.set_vector(TIMER_VECTOR, vector);
  EXPECT_EQ(pc.get_vector(TIMER_VECTOR), vector);
  pc.wait_for_interrupt();  // the handler runs (and, never ending its line, runs once)
  pc.wait_for_interrupt();
  EXPECT_EQ(marker, 1);
  pc.set_vector(TIMER_VECTOR, bios);
  EXPECT_EQ(pc.get_vector(TIMER_VECTOR), bios);
}

}  // namespace
}  // namespace korvus::pc
