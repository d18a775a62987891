// A directory of a test's own under the system's temporary one (TMPDIR),
// made fresh and removed with everything in it when the object goes: at
// the end of the test, whether it passed or failed.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace korvus::testing {

class ScratchDir {
 public:
  // None yet.
  ScratchDir() = default;
  // Makes "<prefix>-XXXXXX" with a unique ending; the name keeps only
  // letters, digits, '-' and '_' of the prefix (a parameterized test's name
  // holds a '/'). path() is empty when the directory could not be made.
  explicit ScratchDir(const std::string& prefix) {
    std::string name;
    for (const char c : prefix) {
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
      name += kept ? c : '-';
    }
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() { remove(); }
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDir& operator=(ScratchDir&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  void remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }

  std::filesystem::path path_;
};

}  // namespace korvus::testing
