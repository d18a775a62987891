// Small fixtures for the stream and engine tests: a system over the fake
// platform, soundfile bytes, and filters over the recorded port accesses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "format/soundfile.h"
#include "system/system.h"
#include "tests/support/fake_platform.h"

namespace korvus::testing {

struct FakeSystem {
  FakePlatform platform;
  System system{platform, platform};
};

// A 32-byte header (divisor bytes 0 and 1, type at 6, the rest filler) and
// the payload.
inline std::vector<uint8_t> make_soundfile(uint8_t divisor, uint8_t file_type,
                                           const std::vector<uint8_t>& payload,
                                           uint8_t divisor_high = 0, uint8_t filler = 0) {
  std::vector<uint8_t> bytes(SOUNDFILE_HEADER_BYTES + payload.size(), filler);
  bytes[0] = divisor;
  bytes[1] = divisor_high;
  bytes[6] = file_type;
  std::copy(payload.begin(), payload.end(), bytes.begin() + SOUNDFILE_HEADER_BYTES);
  return bytes;
}

// Bytes 0, 1, 2 ... wrapping, a payload whose order shows in what plays.
inline std::vector<uint8_t> counting_bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

// The values written to port, in order.
inline std::vector<uint8_t> writes_to(const std::vector<PortAccess>& accesses, Port port) {
  std::vector<uint8_t> values;
  for (const PortAccess& access : accesses) {
    if (access.kind == PortAccess::Kind::out && access.port == port) values.push_back(access.value);
  }
  return values;
}

}  // namespace korvus::testing
