// A file that a run writes in place of the one the user named: created
// under a short temporary name in the same directory, renamed onto the
// target only when the run succeeds. A symbolic link is written through to
// the file it names and stays a link; a file that is replaced keeps its
// mode. /dev/null may be named too, and is then written directly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace korvus::files {

// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that no
// file a program opens takes the place of its console. Call it first thing.
void open_standard_descriptors();

// Device and inode of an existing file, for telling two names of one file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of the file a path names (links followed), if it exists.
std::optional<FileIdentity> identity_of(const std::string& path);

// Whether two paths name one file: the same device and inode when both
// exist, the same resolved name when neither does.
bool same_file(const std::string& a, const std::string& b);

// The path a write to `path` lands on: symbolic links followed, even to a
// target that does not exist yet.
std::string resolve_links(const std::string& path);

// Why a write to path would be refused before anything is created: a
// directory, another file that is not regular (a FIFO, a device other than
// /dev/null), or a file without write permission. Empty when it may go on.
std::string refusal_for(const std::string& path);

// The free bytes of the file system that path's directory lies on, if known.
std::optional<uint64_t> free_bytes_beside(const std::string& path);

struct CreatedFile;

class ReplacedFile {
 public:
  // Creates the temporary file for `path` (see refusal_for).
  static CreatedFile create(const std::string& path);

  ReplacedFile(ReplacedFile&& other) noexcept;
  ReplacedFile& operator=(ReplacedFile&&) = delete;
  // Removes the temporary file unless it was committed.
  ~ReplacedFile();

  int fd() const { return fd_; }
  // The temporary file, empty when the target is written directly.
  const std::string& temporary_path() const { return temporary_path_; }
  const std::string& target_path() const { return target_path_; }

  // Closes the file and renames it onto the target: an empty string, or why
  // it failed (the temporary file is then removed).
  std::string commit();
  // Closes and removes the temporary file; the target stays as it was.
  void discard();

 private:
  ReplacedFile(int fd, std::string target_path, std::string temporary_path);

  int fd_ = -1;
  std::string target_path_;
  std::string temporary_path_;
  bool done_ = false;
};

struct CreatedFile {
  std::optional<ReplacedFile> file;  // empty on failure
  std::string error;                 // why, when file is empty
};

}  // namespace korvus::files
