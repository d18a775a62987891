/*
 * Gives the player its console, files and memory from the C library and the host file table.
 * Opening a file also records its quoted name, raw and cleaned, which later prints use to replace
 * the echoed name on a terminal. Console failures are remembered, not thrown, so the caller has to
 * ask for them.
 */
#include "playback/file_runtime.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/shown_name.h"
#include "frontend/frontend.h"

namespace korvus::playback {

namespace {

std::string quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result.push_back('\'');
  result.append(text);
  result.push_back('\'');
  return result;
}

}  // namespace

FileAlias player_alias_for(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.find('.') == std::string::npos) name += '.';
  // A path that ends in a slash gives an empty name, which has become '.' here and so takes the
  // fixed name.
  if (name.size() >= ARGUMENT_RECORD_BYTES || name == "." || name == "..") name = "SOUNDFILE.KVS";
  return {name, path};
}

FileRuntime::FileRuntime(pc::HostFiles& files, std::FILE* console, const FileAlias* alias,
                         const Reporter* report)
    : files_(files),
      console_(console),
      console_is_terminal_(::isatty(::fileno(console)) == 1),
      alias_(alias),
      report_(report) {}

void FileRuntime::print(std::string_view text) {
  std::string shown;
  // Before the first open both names are empty and equal, which skips the search; an empty name
  // would match at 0.
  if (console_is_terminal_ && quoted_name_ != quoted_shown_name_) {
    if (const size_t at = text.find(quoted_name_); at != std::string_view::npos) {
      shown = std::string(text).replace(at, quoted_name_.size(), quoted_shown_name_);
      text = shown;
    }
  }
  // Cleared so that an older errno is not taken for this write's. The first failure stays
  // recorded.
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
  // Set before the open, so that text echoing the name after a failed open is covered too.
  quoted_name_ = quoted(name);
  quoted_shown_name_ = quoted(files::without_control_characters(name));
  opened_path_ = alias_ != nullptr && alias_->name == name ? alias_->path : std::string(name);
  const FileHandle handle = files_.open(opened_path_.c_str());
  if (handle == NO_FILE) {
    const std::string failure = "cannot open '" + opened_path_ + "': " + files_.open_failure();
    if (report_ != nullptr) {
      (*report_)(failure);
    } else {
      std::fprintf(stderr, "korvus: %s\n", files::shown_on(stderr, failure).c_str());
    }
  }
  return handle;
}

void FileRuntime::close_file(FileHandle handle) { files_.close(handle); }

int64_t FileRuntime::file_length(FileHandle handle) { return files_.length(handle); }

uint8_t* FileRuntime::allocate(uint32_t size) {
  // A request for 0 bytes gets one, so that null means only a failure.
  return static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
}

void FileRuntime::release(uint8_t* block) { std::free(block); }

}  // namespace korvus::playback
