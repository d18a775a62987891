// A name is shown without control characters on a terminal, and passes
// unchanged to a pipe or a file.
#include "files/shown_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/host/pty.h"

namespace korvus::files {
namespace {

TEST(ShownName, CleanedOnlyOnATerminal) {
  const std::string name = "c\033]0;TITLE\007x\033[2J\x9b.kvs";
  host::testing::Pty pty;
  ASSERT_TRUE(pty.ok);
  std::FILE* terminal = fdopen(dup(pty.slave), "w");
  EXPECT_EQ(shown_on(terminal, name), "c?]0;TITLE?x?[2J?.kvs");
  std::fclose(terminal);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* piped = fdopen(ends[1], "w");
  EXPECT_EQ(shown_on(piped, name), name);
  std::fclose(piped);
  close(ends[0]);
}

}  // namespace
}  // namespace korvus::files
