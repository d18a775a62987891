// Where rendered audio goes: a file or the live device.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvus::audio {

// What a render says about itself in its file's tags.
struct SoundTags {
  std::string title;     // the soundfile's name
  std::string software;  // korvus and its version
  std::string comment;   // how it was rendered: device, volume, rate, mask start, gain
};

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // Takes the next mono 16-bit samples. False once the sink has failed;
  // error() then says why, and later writes are dropped.
  virtual bool write(std::span<const int16_t> samples) = 0;
  virtual std::string error() const = 0;
};

}  // namespace korvus::audio
