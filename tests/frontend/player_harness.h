// The player on the platform test double: a fresh system and one run.
#pragma once

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "system/system.h"
#include "tests/support/fake_platform.h"

namespace korvus::testing {

struct PlayerHarness {
  FakePlatform platform;
  System system{platform, platform};
  RunObserver observer;

  int run(std::vector<std::string> arguments) {
    return run_player(system, platform, arguments, observer);
  }
};

}  // namespace korvus::testing
