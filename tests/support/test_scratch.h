// The scratch directory of the running test, named after it, for test
// programs that run the real binaries.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch_dir.h"

namespace korvus::testing {

// "<prefix>-<test name>-XXXXXX", removed at the end of the test.
inline ScratchDir scratch_for_current_test(const std::string& prefix) {
  const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
  return ScratchDir(prefix + "-" + (test != nullptr ? test->name() : "outside-a-test"));
}

}  // namespace korvus::testing
