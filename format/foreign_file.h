// Files that are plainly not soundfiles: another format's start, or a name
// that ends in another extension. korvus-info warns of them, and korvus
// says the same on stderr before it plays one as noise. Pure logic.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvus {

// What a file is that is plainly not a soundfile: another format's start
// ("RIFF/WAVE", "gzip", ...), or a name that ends in another extension.
struct ForeignFile {
  std::string format;     // empty when its start is no other format's
  std::string extension;  // empty when the name ends in ".kvs" (any case) or has none
};

// Bytes of a file's start that foreign_file looks at.
inline constexpr size_t FOREIGN_SIGNATURE_BYTES = 12;

// Nullopt for a file that could be a soundfile. Needs the first
// FOREIGN_SIGNATURE_BYTES (fewer for a short file).
std::optional<ForeignFile> foreign_file(const std::string& path, std::span<const uint8_t> start);
// The warning for such a file.
std::string foreign_file_warning(const ForeignFile& foreign);

}  // namespace korvus
