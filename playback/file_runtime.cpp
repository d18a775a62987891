#include "playback/file_runtime.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korvus::playback {

namespace {

constexpr uint8_t LAST_C0_CONTROL = 0x1F;
constexpr uint8_t DELETE = 0x7F;
constexpr uint8_t C1_SEQUENCE_INTRODUCER = 0x9B;

bool is_control(uint8_t byte) {
  return byte <= LAST_C0_CONTROL || byte == DELETE || byte == C1_SEQUENCE_INTRODUCER;
}

std::string quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result.push_back('\'');
  result.append(text);
  result.push_back('\'');
  return result;
}

}  // namespace

std::string without_control_characters(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (is_control(static_cast<uint8_t>(c))) c = '?';
  }
  return shown;
}

FileRuntime::FileRuntime(pc::HostFiles& files, std::FILE* console, const FileAlias* alias)
    : files_(files),
      console_(console),
      console_is_terminal_(::isatty(::fileno(console)) == 1),
      alias_(alias) {}

void FileRuntime::print(std::string_view text) {
  std::string shown;
  if (console_is_terminal_ && quoted_name_ != quoted_shown_name_) {
    if (const size_t at = text.find(quoted_name_); at != std::string_view::npos) {
      shown = std::string(text).replace(at, quoted_name_.size(), quoted_shown_name_);
      text = shown;
    }
  }
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), console_);
  if ((std::fflush(console_) != 0 || std::ferror(console_) != 0) && console_error_ == 0) {
    console_error_ = errno != 0 ? errno : EIO;
  }
}

void FileRuntime::clear_screen() {
  if (console_is_terminal_) print("\033[H\033[2J");
}

FileHandle FileRuntime::open_file(const char* name) {
  quoted_name_ = quoted(name);
  quoted_shown_name_ = quoted(without_control_characters(name));
  opened_path_ = alias_ != nullptr && alias_->name == name ? alias_->path : std::string(name);
  const FileHandle handle = files_.open(opened_path_.c_str());
  if (handle == NO_FILE) {
    std::fprintf(stderr, "korvus: cannot open '%s': %s\n",
                 without_control_characters(opened_path_).c_str(), files_.open_failure());
  }
  return handle;
}

void FileRuntime::close_file(FileHandle handle) { files_.close(handle); }

int64_t FileRuntime::file_length(FileHandle handle) { return files_.length(handle); }

uint8_t* FileRuntime::allocate(uint32_t size) {
  return static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
}

void FileRuntime::release(uint8_t* block) { std::free(block); }

}  // namespace korvus::playback
