#include "files/replaced_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "files/temporary_files.h"

namespace korvus::files {

namespace {

constexpr const char* NULL_DEVICE = "/dev/null";
constexpr mode_t NEW_FILE_MODE = 0666;  // the umask applies
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
// Links followed at most, as the kernel does (ELOOP beyond).
constexpr int MAX_LINKS = 40;
constexpr mode_t ANY_WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_null_device(const struct stat& info) {
  struct stat null_info {};
  return stat(NULL_DEVICE, &null_info) == 0 && S_ISCHR(info.st_mode) &&
         info.st_rdev == null_info.st_rdev;
}

}  // namespace

void open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: this one.
    const int opened = ::open(NULL_DEVICE, O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

bool same_file(const std::string& a, const std::string& b) {
  const std::optional<FileIdentity> first = identity_of(a);
  const std::optional<FileIdentity> second = identity_of(b);
  if (first || second) return first == second;
  std::error_code ignored;
  return std::filesystem::weakly_canonical(resolve_links(a), ignored) ==
         std::filesystem::weakly_canonical(resolve_links(b), ignored);
}

std::string resolve_links(const std::string& path) {
  std::string resolved = path;
  for (int link = 0; link < MAX_LINKS; ++link) {
    char target[PATH_MAX];
    const ssize_t length = readlink(resolved.c_str(), target, sizeof target - 1);
    if (length < 0) break;  // not a link (or none there): written as it is
    const std::string named(target, static_cast<size_t>(length));
    resolved = named.starts_with('/') ? named : directory_of(resolved) + "/" + named;
  }
  return resolved;
}

std::string refusal_for(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) return "is a directory";
  if (!S_ISREG(info.st_mode)) {
    return is_null_device(info) ? "" : "not a regular file (only those and /dev/null are written)";
  }
  // No write bit at all refuses even a user whom the system would let write.
  if (access(path.c_str(), W_OK) != 0 || (info.st_mode & ANY_WRITE_BITS) == 0) {
    return "no write permission (change its mode or choose another name)";
  }
  return {};
}

std::optional<uint64_t> free_bytes_beside(const std::string& path) {
  struct statvfs info {};
  if (statvfs(directory_of(resolve_links(path)).c_str(), &info) != 0) return std::nullopt;
  return uint64_t{info.f_bavail} * info.f_frsize;
}

CreatedFile ReplacedFile::create(const std::string& path) {
  const std::string target = resolve_links(path);
  if (std::string refusal = refusal_for(target); !refusal.empty()) return {std::nullopt, refusal};
  struct stat existing {};
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {  // /dev/null
    const int fd = ::open(NULL_DEVICE, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return {std::nullopt, std::strerror(errno)};
    return {ReplacedFile(fd, target, {}), {}};
  }
  // Names are unique within the process; one may still be taken by a file
  // that a killed run of the same process id left.
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    // Short, so that a target name up to NAME_MAX still works; hidden, and in
    // the target's directory so that the rename stays on one file system.
    const std::string temporary = files::temporary_name_beside(target);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      // The file itself may be writable: the folder is what refuses.
      return {std::nullopt, "its folder '" + directory_of(target) + "' cannot be written to (" +
                                std::strerror(errno) +
                                "): the file is made there under a temporary name"};
    }
    if (fd < 0) return {std::nullopt, std::strerror(errno)};
    files::mark_in_use(fd);
    if (exists) {
      // The replacement looks like the file it replaces; an owner that
      // cannot be given (not root) stays the user's.
      [[maybe_unused]] const int owned = fchown(fd, existing.st_uid, existing.st_gid);
      fchmod(fd, existing.st_mode & 07777);
    }
    return {ReplacedFile(fd, target, temporary), {}};
  }
  return {std::nullopt, "no free temporary name beside it"};
}

ReplacedFile::ReplacedFile(int fd, std::string target_path, std::string temporary_path)
    : fd_(fd), target_path_(std::move(target_path)), temporary_path_(std::move(temporary_path)) {}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_path_(std::move(other.target_path_)),
      temporary_path_(std::move(other.temporary_path_)),
      done_(std::exchange(other.done_, true)) {}

ReplacedFile::~ReplacedFile() { discard(); }

std::string ReplacedFile::commit() {
  if (done_) return "already completed";
  done_ = true;
  std::string error;
  if (::close(std::exchange(fd_, -1)) != 0) error = std::strerror(errno);
  if (temporary_path_.empty()) return error;
  if (error.empty() && std::rename(temporary_path_.c_str(), target_path_.c_str()) == 0) return {};
  if (error.empty()) error = std::strerror(errno);
  ::unlink(temporary_path_.c_str());
  return error;
}

void ReplacedFile::discard() {
  if (done_) return;
  done_ = true;
  ::close(std::exchange(fd_, -1));
  if (!temporary_path_.empty()) ::unlink(temporary_path_.c_str());
}

}  // namespace korvus::files
