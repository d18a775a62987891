// The command lines of korvus-encode, korvus-info and korvus-convert, read
// as GNU tools read theirs (through getopt_long): short options, bundled
// or not (-qv, -j4, -j 4), long ones with their value after '=' or as the
// next argument, any unique prefix of a long name (--out=DIR), options
// anywhere among the other arguments, and "--" to end them. korvus itself
// reads its host options with split_options (cli/option_splitter.h) instead, so that the
// player's own arguments (-S, /s, V7) reach the player untouched.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_splitter.h"

namespace korvus::cli {

struct GnuOption {
  std::string_view name;  // the long name, without "--"
  char short_name = 0;    // 0: none
  Takes takes = Takes::nothing;
  // For an old spelling that still works: the option that replaces it,
  // whose name the taker is given, and what the note on stderr adds to
  // "--old is deprecated; use --new".
  std::string_view replaced_by = {};
  std::string_view note = {};
};

struct GnuParse {
  std::string error;               // the first thing wrong, or empty
  std::vector<std::string> notes;  // one per old spelling used, in their order
};

// Takes one option by its long name (the replacement's, for an old
// spelling) and its value (nullopt for one that takes none); returns what
// is wrong with it, or an empty text.
using GnuTaker =
    std::function<std::string(std::string_view name, const std::optional<std::string>& value)>;

// Reads the arguments (program name left out) against `options`: each
// option goes to take_option and every other argument, in its order, to
// take_operand. Stops at the first error.
GnuParse parse_gnu_options(std::span<const std::string> arguments,
                           std::span<const GnuOption> options, const GnuTaker& take_option,
                           const std::function<void(const std::string&)>& take_operand);

}  // namespace korvus::cli
