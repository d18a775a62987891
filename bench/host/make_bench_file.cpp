// Writes a soundfile of varied codes for timing whole runs.
//   korvus-make-bench-file SECONDS FILE_TYPE OUTPUT
#include <cstdio>
#include <cstdlib>

#include "bench/host/bench_soundfile.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: korvus-make-bench-file SECONDS FILE_TYPE OUTPUT\n");
    return 2;
  }
  if (!korvus::bench::write_bench_soundfile(argv[3], std::atol(argv[1]),
                                            static_cast<uint8_t>(std::atoi(argv[2])))) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
