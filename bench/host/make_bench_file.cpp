// Writes a soundfile of varied codes for timing whole runs.
//   korvus-make-bench-file SECONDS FILE_TYPE OUTPUT
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stream/soundfile.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: korvus-make-bench-file SECONDS FILE_TYPE OUTPUT\n");
    return 2;
  }
  constexpr unsigned DIVISOR = 80;  // 14914 codes a second
  const long seconds = std::atol(argv[1]);
  const auto file_type = static_cast<uint8_t>(std::atoi(argv[2]));
  const size_t bytes_per_second = 1193184 / DIVISOR / korvus::codes_per_byte(file_type);
  std::vector<uint8_t> file(korvus::SOUNDFILE_HEADER_BYTES +
                            bytes_per_second * static_cast<size_t>(seconds));
  uint32_t noise = 12345;
  for (size_t i = korvus::SOUNDFILE_HEADER_BYTES; i < file.size(); ++i) {
    noise = noise * 1103515245 + 12345;
    file[i] = static_cast<uint8_t>(noise >> 24);
  }
  file[0] = DIVISOR;
  file[6] = file_type;
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
