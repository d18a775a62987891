#include "cli/gnu_options.h"

#include <getopt.h>

#include <mutex>

namespace korvus::cli {

namespace {

// getopt_long keeps its place in globals.
std::mutex getopt_mutex;

// Each long option's code: past every character, so that a short option's
// own code never meets one.
constexpr int LONG_CODE_BASE = 256;

std::string long_form(const GnuOption& option) { return "--" + std::string(option.name); }

// Why getopt_long refused the long option `argument` ("--name[=value]").
std::string long_option_error(std::string_view argument, std::span<const GnuOption> options) {
  if (!argument.starts_with("--")) return "unknown option '" + std::string(argument) + "'";
  const std::string_view text = argument.substr(2);
  const size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  std::vector<const GnuOption*> matches;
  for (const GnuOption& option : options) {
    if (option.name == name) {
      matches = {&option};
      break;
    }
    if (!name.empty() && option.name.starts_with(name)) matches.push_back(&option);
  }
  if (matches.empty()) return "unknown option '--" + std::string(name) + "'";
  if (matches.size() > 1) {
    std::string error = "'--" + std::string(name) + "' could be ";
    for (size_t index = 0; index < matches.size(); ++index) {
      if (index > 0) error += index + 1 == matches.size() ? " or " : ", ";
      error += long_form(*matches[index]);
    }
    return error;
  }
  return long_form(*matches[0]) + " takes no value";
}

}  // namespace

GnuParse parse_gnu_options(std::span<const std::string> arguments,
                           std::span<const GnuOption> options, const GnuTaker& take_option,
                           const std::function<void(const std::string&)>& take_operand) {
  // "-": every other argument comes back in its place, as code 1; ":":
  // a missing value is told apart from an unknown option.
  std::string short_options = "-:";
  // getopt_long wants NUL-ended names, which a view need not be.
  std::vector<std::string> names;
  for (const GnuOption& spec : options) names.emplace_back(spec.name);
  std::vector<option> long_options;
  for (size_t index = 0; index < options.size(); ++index) {
    const GnuOption& spec = options[index];
    const int has_arg = spec.takes == Takes::value            ? required_argument
                        : spec.takes == Takes::optional_value ? optional_argument
                                                              : no_argument;
    long_options.push_back({names[index].c_str(), has_arg, nullptr, LONG_CODE_BASE + int(index)});
    if (spec.short_name != 0) {
      short_options += spec.short_name;
      if (spec.takes == Takes::value) short_options += ':';
      if (spec.takes == Takes::optional_value) short_options += "::";
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> copies(arguments.begin(), arguments.end());
  std::vector<char*> argv = {const_cast<char*>("")};
  for (std::string& copy : copies) argv.push_back(copy.data());
  argv.push_back(nullptr);
  const int argc = int(argv.size()) - 1;

  const auto spec_of_code = [&](int code) -> const GnuOption* {
    if (code >= LONG_CODE_BASE && code < LONG_CODE_BASE + int(options.size()))
      return &options[size_t(code - LONG_CODE_BASE)];
    for (const GnuOption& spec : options)
      if (spec.short_name != 0 && spec.short_name == code) return &spec;
    return nullptr;
  };

  GnuParse parsed;
  const std::lock_guard lock(getopt_mutex);
  optind = 0;  // starts afresh, as GNU's getopt does for 0
  opterr = 0;  // the errors are ours to word
  while (true) {
    const int code =
        getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (code == -1) break;
    if (code == 1) {
      take_operand(optarg);
      continue;
    }
    if (code == '?' || code == ':') {
      const GnuOption* spec = spec_of_code(optopt);
      if (code == ':' && spec != nullptr) {
        parsed.error = long_form(*spec) + " needs a value";
      } else if (optopt != 0 && optopt < LONG_CODE_BASE) {
        // A short option; a byte above 7Fh comes as a negative char.
        parsed.error = "unknown option '-" + std::string(1, char(optopt)) + "'";
      } else {
        // A long option: getopt_long has gone past it.
        parsed.error = long_option_error(argv[std::max(1, optind - 1)], options);
      }
      return parsed;
    }
    const GnuOption* spec = spec_of_code(code);
    if (spec == nullptr) continue;
    std::string_view name = spec->name;
    if (!spec->replaced_by.empty()) {
      std::string note =
          long_form(*spec) + " is deprecated; use --" + std::string(spec->replaced_by);
      if (!spec->note.empty()) note += " (" + std::string(spec->note) + ")";
      parsed.notes.push_back(note);
      name = spec->replaced_by;
    }
    // An optional value comes only as --name=VALUE.
    const std::optional<std::string> value =
        spec->takes == Takes::value || (spec->takes == Takes::optional_value && optarg != nullptr)
            ? std::optional<std::string>(optarg)
            : std::nullopt;
    parsed.error = take_option(name, value);
    if (!parsed.error.empty()) return parsed;
  }
  for (int index = optind; index < argc; ++index) take_operand(argv[index]);
  return parsed;
}

}  // namespace korvus::cli
