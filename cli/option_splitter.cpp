/*
 * Splits a command line into options and other arguments, and reads the numbers that options take.
 * split_options walks the arguments once, looks each name up in the caller's specs and hands name
 * and value to the caller's functions, which store them. It keeps nothing itself, and the first
 * error text ends the walk, so what was handed over before that stays handed over. The two number
 * readers accept a text only as a whole and give nullopt otherwise.
 */
#include "cli/option_splitter.h"

#include <algorithm>
#include <charconv>

namespace korvus::cli {

// from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and "-5" fail,
// as do an empty text and one too big for 32 bits. The end check refuses "12x"; leading zeros
// pass, so "007" is 7.
std::optional<uint32_t> parse_whole_number(std::string_view text, uint32_t min, uint32_t max) {
  uint32_t number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc() || end != text.data() + text.size() || number < min || number > max) {
    return std::nullopt;
  }
  return number;
}

std::string split_options(std::span<const std::string> arguments, std::span<const OptionSpec> specs,
                          const OptionTaker& take_option,
                          const std::function<void(const std::string&)>& take_other) {
  bool options_ended = false;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (options_ended || !argument.starts_with("--")) {
      take_other(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    const std::string_view text = std::string_view(argument).substr(2);
    // The first '=' splits, so "--log=a=b" gives "a=b" as the value. Without one, equals is npos
    // and substr(0, npos) is the whole text.
    const size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const auto spec = std::find_if(specs.begin(), specs.end(),
                                   [&](const OptionSpec& option) { return option.name == name; });
    if (name.empty()) {
      return "'" + argument + "' has no option name after '--' (an argument of that name goes" +
             " after '--': '-- " + argument + "')";
    }
    if (spec == specs.end()) return "unknown option '--" + std::string(name) + "'";
    std::string error;
    if (spec->takes == Takes::nothing) {
      if (equals != std::string_view::npos) return "--" + std::string(name) + " takes no value";
      error = take_option(name, std::nullopt);
    } else if (spec->takes == Takes::optional_value) {
      // "--name=" gives an empty text, which the taker can tell from the nullopt of a bare
      // "--name".
      error = take_option(name, equals == std::string_view::npos
                                    ? std::nullopt
                                    : std::optional<std::string>(text.substr(equals + 1)));
    } else if (equals != std::string_view::npos) {
      error = take_option(name, std::string(text.substr(equals + 1)));
    } else if (index + 1 < arguments.size()) {
      // The next argument is the value whatever it looks like, even "--" or another option;
      // ++index keeps the loop from reading it again.
      error = take_option(name, arguments[++index]);
    } else {
      return "--" + std::string(name) + " needs a value";
    }
    if (!error.empty()) return error;
  }
  return {};
}

std::optional<uint8_t> parse_scramble_start(std::string_view text) {
  int base = 10;
  // from_chars knows no "0x", so the mark is cut off here. Only one mark is cut: "0x3Ch" keeps its
  // 'h' and fails, and "3C" without a mark is read as decimal and fails at 'C'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
    text.remove_suffix(1);
    base = 16;
  }
  unsigned start = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), start, base);
  if (text.empty() || failure != std::errc() || end != text.data() + text.size() || start > 255) {
    return std::nullopt;
  }
  return static_cast<uint8_t>(start);
}

}  // namespace korvus::cli
