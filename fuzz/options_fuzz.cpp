// The option parsers on arbitrary argument vectors: korvus's host options,
// and the GNU-style lines of korvus-encode and korvus-convert; the input's
// bytes split at each NUL into arguments.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "convert/convert_options.h"
#include "encode/options.h"
#include "host/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments(1);
  for (size_t index = 0; index < size; ++index) {
    if (data[index] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[index]));
    }
  }
  const korvus::host::ParsedCommandLine parsed = korvus::host::parse_command_line(arguments);
  // Whatever is not a host option reaches the player unchanged and in order.
  if (parsed.error.empty() && parsed.options.player_arguments.size() > arguments.size()) {
    __builtin_trap();
  }
  const std::span<const std::string> tools_arguments(arguments.begin() + 1, arguments.end());
  korvus::encode::parse_encode_command_line(tools_arguments);
  korvus::convert::parse_convert_line(tools_arguments);
  return 0;
}
