/*
 * Checks how raw terminal bytes become key codes. Each row's bytes go through a new parser in
 * order, the wait for more bytes is ended if the row says so, and the finished keys are then taken
 * out and compared. Ordinary bytes pass unchanged, a whole escape sequence becomes one
 * no-character key, and a lone ESC byte counts as the ESC key only once the wait is over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal_keys.h"

namespace korvus::host {
namespace {

constexpr uint8_t ESC = pc::KEY_ESC;
constexpr uint8_t NONE = pc::KEY_NO_CHARACTER;

struct ParseCase {
  // Becomes part of the test's name, so GoogleTest accepts only letters, digits and underscores,
  // and no name twice.
  const char* name;
  // A hex escape in a literal takes in every hex digit after it: "\x1bx" works because x is not
  // one.
  std::string bytes;
  bool expire_at_end;  // the wait for more bytes ran out
  std::vector<uint8_t> keys;
};

std::vector<uint8_t> parse(const std::string& bytes, bool expire_at_end) {
  KeyParser parser;
  std::vector<uint8_t> keys;
  for (const char byte : bytes) parser.push(static_cast<uint8_t>(byte));
  // Must come after all the bytes: it settles what is still pending, such as "\x1b[1", which gives
  // no key without it and one with it.
  if (expire_at_end) parser.expire();
  while (const auto key = parser.take()) keys.push_back(*key);
  return keys;
}

class KeyParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(KeyParserTest, TurnsBytesIntoKeys) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parse(c.bytes, c.expire_at_end), c.keys);
}

// A control byte that cuts a sequence is not lost: ESC [ 1, 03h, x gives no-character, 03h, x.
INSTANTIATE_TEST_SUITE_P(
    Bytes, KeyParserTest,
    ::testing::Values(
        ParseCase{"nothing", "", true, {}},
        ParseCase{"plain_letters", "aZ q", false, {'a', 'Z', ' ', 'q'}},
        ParseCase{
            "control_and_high_bytes", "\x01\n\x7f\xc3\xa9", false, {0x01, '\n', 0x7F, 0xC3, 0xA9}},
        ParseCase{"lone_escape_waits", "\x1b", false, {}},
        // Ctrl+[ sends the very byte that ESC sends.
        ParseCase{"escape_or_ctrl_bracket_after_the_wait", "\x1b", true, {ESC}},
        // Alt with a key: ESC and the key's byte at once.
        ParseCase{"alt_escape", "\x1b\x1b", false, {NONE}},
        ParseCase{"alt_letter", "\x1bx", false, {NONE}},
        ParseCase{"alt_letters_then_escape", "\x1bq\x1bQ\x1b", true, {NONE, NONE, ESC}},
        ParseCase{"arrow_up", "\x1b[A", false, {NONE}},
        ParseCase{"function_key_ss3", "\x1bOP", false, {NONE}},
        ParseCase{"function_key_f5", "\x1b[15~", false, {NONE}},
        ParseCase{"ctrl_arrow", "\x1b[1;5C", false, {NONE}},
        ParseCase{"linux_console_f1", "\x1b[[A", false, {NONE}},
        ParseCase{"keys_around_sequences", "q\x1b[Aq\x1bOBz", false, {'q', NONE, 'q', NONE, 'z'}},
        ParseCase{"sequence_then_escape", "\x1b[B\x1b", true, {NONE, ESC}},
        ParseCase{"unfinished_sequence_waits", "\x1b[1", false, {}},
        ParseCase{"unfinished_sequence_after_the_wait", "\x1b[1", true, {NONE}},
        ParseCase{"introducer_alone_after_the_wait", "\x1bO", true, {NONE}},
        ParseCase{"sequence_cut_by_control_byte", "\x1b[1\x03x", false, {NONE, 0x03, 'x'}},
        ParseCase{"sequence_cut_by_escape", "\x1b[\x1b", true, {NONE, ESC}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvus::host
