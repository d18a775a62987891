#include "format/foreign_file.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace korvus {

namespace {

// Starts of other formats, at offset 0 unless said otherwise.
struct Signature {
  std::string_view bytes;
  std::string_view format;
  size_t also_at = 0;  // 0, or where `also` must stand too
  std::string_view also;
};
constexpr std::array<Signature, 9> SIGNATURES = {{
    {"RIFF", "RIFF/WAVE", 8, "WAVE"},
    {"RIFF", "RIFF", 0, ""},
    {"FORM", "FORM/AIFF", 8, "AIFF"},
    {"FORM", "FORM/AIFF", 8, "AIFC"},
    {"fLaC", "FLAC", 0, ""},
    {"OggS", "Ogg", 0, ""},
    {"ID3", "ID3 (MP3)", 0, ""},
    {"PK\x03\x04", "ZIP", 0, ""},
    {"\x1f\x8b", "gzip", 0, ""},
}};
constexpr std::string_view ELF =
    "\x7f"
    "ELF";

bool holds_at(std::span<const uint8_t> start, size_t offset, std::string_view bytes) {
  if (start.size() < offset + bytes.size()) return false;
  return std::equal(bytes.begin(), bytes.end(), start.begin() + static_cast<long>(offset),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

std::string lower_case(std::string text) {
  for (char& character : text) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::optional<ForeignFile> foreign_file(const std::string& path, std::span<const uint8_t> start) {
  ForeignFile foreign;
  for (const Signature& signature : SIGNATURES) {
    if (holds_at(start, 0, signature.bytes) &&
        (signature.also.empty() || holds_at(start, signature.also_at, signature.also))) {
      foreign.format = signature.format;
      break;
    }
  }
  if (foreign.format.empty() && holds_at(start, 0, ELF)) foreign.format = "ELF";
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
      lower_case(name.substr(dot)) != ".kvs") {
    foreign.extension = name.substr(dot);
  }
  if (foreign.format.empty() && foreign.extension.empty()) return std::nullopt;
  return foreign;
}

std::string foreign_file_warning(const ForeignFile& foreign) {
  if (!foreign.format.empty()) {
    return "the file starts as a " + foreign.format +
           " file does and is plainly not a soundfile: korvus would play its bytes as noise";
  }
  return "the name ends in '" + foreign.extension +
         "', not '.kvs': it may not be a soundfile, and korvus would play other bytes as noise";
}

}  // namespace korvus
