// The words that every program's command line shares, so that each thing is
// said one way: the device a file plays through (--device), and how a wrong
// value is told (the option bare, the values in single quotes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvus::cli {

enum class DeviceChoice : uint8_t { speaker, sound_blaster };

// --device's value: "speaker", or "sb" for the Sound Blaster, with
// "blaster" taken as "sb".
std::optional<DeviceChoice> parse_device(std::string_view value);

// "--device must be 'speaker' or 'sb' ('blaster' too), not 'card'".
std::string device_error(std::string_view value);

// "--NAME must be WHAT, not 'VALUE'": the one form of a wrong value.
std::string wrong_value(std::string_view name, std::string_view what, std::string_view value);

}  // namespace korvus::cli
