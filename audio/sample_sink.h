// Where rendered audio goes: a file or the live device.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvus::audio {

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // Takes the next mono 16-bit samples. False once the sink has failed;
  // error() then says why, and later writes are dropped.
  virtual bool write(std::span<const int16_t> samples) = 0;
  virtual std::string error() const = 0;
};

}  // namespace korvus::audio
