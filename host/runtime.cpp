/*
 * Carries out the player's runtime services by passing them on: text to the console stream, file
 * calls to the pc::HostFiles table, and the sample buffer to the C heap.
 */
#include "host/runtime.h"

#include <unistd.h>

#include <cstdlib>

namespace korvus::host {

LinuxRuntime::LinuxRuntime(pc::HostFiles& files, std::FILE* console, const FileAlias* alias)
    : files_(files), console_(console), alias_(alias) {}

void LinuxRuntime::print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), console_);
  // Flushed each time, so that text appears at once even when the console is a buffered pipe.
  std::fflush(console_);
}

void LinuxRuntime::clear_screen() {
  if (::isatty(::fileno(console_)) == 1) print("\033[H\033[2J");
}

FileHandle LinuxRuntime::open_file(const char* name) {
  // Only an exact, case-sensitive match takes the alias.
  if (alias_ != nullptr && alias_->name == name) return files_.open(alias_->path.c_str());
  return files_.open(name);
}

void LinuxRuntime::close_file(FileHandle handle) { files_.close(handle); }

int64_t LinuxRuntime::file_length(FileHandle handle) { return files_.length(handle); }

uint8_t* LinuxRuntime::allocate(uint32_t size) {
  // calloc(0) may return null, which would look like a failure, so size 0 asks for one byte.
  return static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
}

void LinuxRuntime::release(uint8_t* block) { std::free(block); }

}  // namespace korvus::host
