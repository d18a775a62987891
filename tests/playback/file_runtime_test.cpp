// The runtime's console: a soundfile name echoed on a terminal cannot
// change the terminal or split the line; anything else passes unchanged.
#include "playback/file_runtime.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "files/shown_name.h"
#include "pc/host_files.h"
#include "tests/host/pty.h"

namespace korvus::playback {
namespace {

TEST(ConsoleText, ControlCharactersBecomeQuestionMarks) {
  const std::string name =
      "a\x1b[31mred\nb\x7f\x9b"
      "c\xc3\xa9\x01.kvs";
  EXPECT_EQ(files::without_control_characters(name), "a?[31mred?b??c\xc3\xa9?.kvs");
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  const std::string shown = files::without_control_characters(every_byte);
  for (int byte = 0; byte < 256; ++byte) {
    const bool control = byte < 0x20 || byte == 0x7f || byte == 0x9b;
    EXPECT_EQ(shown[static_cast<size_t>(byte)], control ? '?' : static_cast<char>(byte)) << byte;
  }
}

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  pollfd readable{fd, POLLIN, 0};
  while (poll(&readable, 1, 0) > 0) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<size_t>(count));
  }
  return text;
}

// The name as the player echoes it, after the open that names it.
void echo(std::FILE* console, const std::string& name) {
  pc::HostFiles files;
  FileRuntime runtime(files, console);
  runtime.open_file(name.c_str());  // fails: the name is only recorded
  runtime.print("Banner\r\n");
  runtime.print("Playing '" + name + "' at Volume 9\n\n");
}

TEST(ConsoleText, AnEchoedNameIsCleanedOnlyOnATerminal) {
  const std::string name = "/nonexistent/\x1b]0;title\x07x\ny.kvs";
  host::testing::Pty pty;
  ASSERT_TRUE(pty.ok);
  termios raw = pty.settings();
  cfmakeraw(&raw);  // no translation of line ends
  tcsetattr(pty.slave, TCSANOW, &raw);
  std::FILE* terminal = fdopen(dup(pty.slave), "w");
  ASSERT_NE(terminal, nullptr);
  echo(terminal, name);
  std::fclose(terminal);
  EXPECT_EQ(drain(pty.master),
            "Banner\r\nPlaying '/nonexistent/?]0;title?x?y.kvs' at Volume 9\n\n");

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  echo(file, name);
  std::rewind(file);
  char buffer[256] = {};
  const size_t count = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buffer, count), "Banner\r\nPlaying '" + name + "' at Volume 9\n\n");
}

}  // namespace
}  // namespace korvus::playback
