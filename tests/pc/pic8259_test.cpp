/*
 * Checks which interrupt line the controller offers for delivery and how its request, in-service
 * and mask registers change. The table tests bring a fresh chip into a given state and compare the
 * one line it would deliver. The two single tests follow requests through acknowledge and end of
 * interrupt, and read the registers back through the command port.
 */
#include "pc/pic8259.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace korvus::pc {
namespace {

struct PassCase {
  std::string name;
  uint8_t mask = 0;
  uint8_t requests = 0;
  uint8_t in_service = 0;  // lines taken (and not ended) before the requests
  int deliverable = Pic8259::NO_LINE;
  // GoogleTest finds this by argument lookup and prints the row's name in place of its raw bytes.
  friend void PrintTo(const PassCase& row, std::ostream* out) { *out << row.name; }
};

class PicPassTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(PicPassTest, PassesTheHighestUnmaskedRequestAboveEveryLineInService) {
  const PassCase& row = GetParam();
  Pic8259 pic;
  // A line gets into service by being requested and then acknowledged, so this must come before
  // the row's own requests, which are to stay pending.
  for (int line = 0; line < Pic8259::LINES; ++line) {
    if ((row.in_service >> line & 1) == 0) continue;
    pic.request(line);
    pic.acknowledge(line);
  }
  pic.write_mask(row.mask);
  for (int line = 0; line < Pic8259::LINES; ++line) {
    if ((row.requests >> line & 1) != 0) pic.request(line);
  }
  EXPECT_EQ(pic.deliverable(), row.deliverable);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PicPassTest,
    ::testing::Values(PassCase{"nothing", 0x00, 0x00, 0x00, Pic8259::NO_LINE},
                      PassCase{"timer", 0xFC, 0x01, 0x00, 0},
                      PassCase{"timer_before_keyboard", 0xFC, 0x03, 0x00, 0},
                      PassCase{"masked_timer_lets_keyboard_pass", 0xFD, 0x03, 0x00, 1},
                      PassCase{"masked", 0xFF, 0x03, 0x00, Pic8259::NO_LINE},
                      PassCase{"own_line_in_service", 0xFC, 0x01, 0x01, Pic8259::NO_LINE},
                      PassCase{"higher_line_in_service", 0xFC, 0x02, 0x01, Pic8259::NO_LINE},
                      PassCase{"lower_line_in_service", 0xFC, 0x01, 0x02, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Pic8259Test, RequestsLatchUntilTakenAndEndOfInterruptEndsTheHighestLine) {
  Pic8259 pic;
  pic.request(0);
  pic.request(0);  // a second edge before it is taken is the same request
  pic.acknowledge(0);
  EXPECT_EQ(pic.deliverable(), Pic8259::NO_LINE);
  pic.request(1);
  pic.acknowledge(1);
  EXPECT_EQ(pic.in_service(), 0x03);

  pic.write_command(0x20);  // non-specific: line 0
  EXPECT_EQ(pic.in_service(), 0x02);
  // The low three bits of a specific command name the line: 61h & 7 = 1.
  pic.write_command(0x61);  // specific: line 1
  EXPECT_EQ(pic.in_service(), 0x00);
}

TEST(Pic8259Test, ReadsTheRegisterThatTheLastReadCommandChose) {
  Pic8259 pic;
  pic.request(3);
  pic.request(1);
  pic.acknowledge(1);
  EXPECT_EQ(pic.read_command(), 0x08);  // requests by default
  pic.write_command(0x0B);
  EXPECT_EQ(pic.read_command(), 0x02);
  pic.write_command(0x0A);
  EXPECT_EQ(pic.read_command(), 0x08);
  pic.write_mask(0xB8);
  EXPECT_EQ(pic.mask(), 0xB8);
}

}  // namespace
}  // namespace korvus::pc
