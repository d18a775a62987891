// korvus-info's description of any file's first bytes, as text and JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "info/file_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // The size goes in apart from the bytes; here the two agree, since the whole input is handed
  // over.
  const korvus::info::FileInfo info =
      korvus::info::describe("fuzz.kvs", static_cast<int64_t>(size), bytes);
  const std::string text = korvus::info::as_text(info);
  const std::string json = korvus::info::as_json(info);
  // The JSON must be one object, braces included; abort makes the fuzzer report the input.
  if (text.empty() || json.front() != '{' || json.back() != '}') std::abort();
  return 0;
}
