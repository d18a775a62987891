/*
 * Turns the value of --device into a DeviceChoice, matching whole words in lower case only, and
 * words the refusal of a wrong value, device_error by way of wrong_value.
 */
#include "cli/vocabulary.h"

namespace korvus::cli {

std::optional<DeviceChoice> parse_device(std::string_view value) {
  if (value == "speaker") return DeviceChoice::speaker;
  if (value == "sb" || value == "blaster") return DeviceChoice::sound_blaster;
  return std::nullopt;
}

std::string device_error(std::string_view value) {
  return wrong_value("device", "'speaker' or 'sb' ('blaster' too)", value);
}

std::string wrong_value(std::string_view name, std::string_view what, std::string_view value) {
  return "--" + std::string(name) + " must be " + std::string(what) + ", not '" +
         std::string(value) + "'";
}

}  // namespace korvus::cli
