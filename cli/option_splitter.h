// The command lines of every program: options that start with "--" wherever
// they stand, and the other arguments, in their order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvus::cli {

// How an option of a command line is written: `--name` alone, or with a
// value as `--name=VALUE` or `--name VALUE`, or either `--name` alone or
// `--name=VALUE` (optional_value: the next argument is never its value).
enum class Takes : uint8_t { nothing, value, optional_value };
struct OptionSpec {
  std::string_view name;
  Takes takes;
};
// Takes one option's value (nullopt for one that takes none); returns what
// is wrong with it, or an empty text.
using OptionTaker =
    std::function<std::string(std::string_view name, const std::optional<std::string>& value)>;

// Goes through a command line: every argument that starts with "--" is an
// option from `specs` wherever it stands, and "--" alone ends them; the
// others go to take_other in their order. Returns the first error, or an
// empty text.
std::string split_options(std::span<const std::string> arguments, std::span<const OptionSpec> specs,
                          const OptionTaker& take_option,
                          const std::function<void(const std::string&)>& take_other);

// A decimal number from min to max and nothing else, or nullopt.
std::optional<uint32_t> parse_whole_number(std::string_view text, uint32_t min, uint32_t max);

// A mask counter's starting value, 0 to 255, written in decimal (60), or in
// hex as 0x3C or 3Ch (any case), or nullopt.
std::optional<uint8_t> parse_scramble_start(std::string_view text);

}  // namespace korvus::cli
