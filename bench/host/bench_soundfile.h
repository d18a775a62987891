// Soundfiles of varied codes and a given play time, for timing whole runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/soundfile.h"

namespace korvus::bench {

inline constexpr uint8_t BENCH_DIVISOR = 80;  // 14914 codes a second

// Writes the file; false when it could not be written.
inline bool write_bench_soundfile(const std::string& path, long seconds, uint8_t file_type) {
  const size_t bytes_per_second = 1193184 / BENCH_DIVISOR / codes_per_byte(file_type);
  std::vector<uint8_t> file(SOUNDFILE_HEADER_BYTES +
                            bytes_per_second * static_cast<size_t>(seconds));
  uint32_t noise = 12345;
  for (size_t i = SOUNDFILE_HEADER_BYTES; i < file.size(); ++i) {
    noise = noise * 1103515245 + 12345;
    file[i] = static_cast<uint8_t>(noise >> 24);
  }
  write_soundfile_header(file.data(), BENCH_DIVISOR, file_type);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace korvus::bench
