#include "files/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace korvus::files {

namespace {

constexpr double BYTES_PER_KB = 1e3;

// The process id in a temporary file's name, or 0 when the name is not one.
pid_t writer_of(std::string_view name) {
  if (!name.starts_with(TEMPORARY_PREFIX)) return 0;
  name.remove_prefix(TEMPORARY_PREFIX.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return 0;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash || pid <= 0) return 0;
  for (const char c : name.substr(dash + 1)) {
    if (c < '0' || c > '9') return 0;
  }
  return pid;
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

std::string temporary_name_beside(const std::string& target) {
  // One counter for the whole process: its workers share the process id.
  static std::atomic<uint64_t> next_number = 0;
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  return directory + std::string(TEMPORARY_PREFIX) + std::to_string(::getpid()) + "-" +
         std::to_string(next_number++);
}

void mark_in_use(int fd) {
  // A shared lock: removal takes an exclusive one, which fails while it is held.
  [[maybe_unused]] const int locked = ::flock(fd, LOCK_SH | LOCK_NB);
}

StaleRemoval remove_stale_temporaries(const std::string& directory) {
  StaleRemoval removal;
  DIR* folder = ::opendir(directory.empty() ? "." : directory.c_str());
  if (folder == nullptr) return removal;
  const int folder_fd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const pid_t writer = writer_of(entry->d_name);
    if (writer == 0 || writer == ::getpid() || process_runs(writer)) continue;
    const int fd =
        ::openat(folder_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    // Another process of this name (in another PID namespace, on another
    // machine sharing the folder) holds its lock while it writes.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(folder_fd, entry->d_name, 0) == 0) {
      ++removal.files;
      removal.bytes += static_cast<uint64_t>(info.st_size);
    }
    ::close(fd);
  }
  ::closedir(folder);
  return removal;
}

std::string stale_removal_note(const StaleRemoval& removal, const std::string& directory) {
  if (removal.files == 0) return {};
  return "removed " + std::to_string(removal.files) + " temporary file" +
         (removal.files == 1 ? "" : "s") + " (" + size_text(removal.bytes) +
         ") that runs which were killed left in '" + (directory.empty() ? "." : directory) + "'";
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string remove_stale_temporaries_beside(const std::string& target) {
  const std::string folder = folder_of(target);
  return stale_removal_note(remove_stale_temporaries(folder), folder);
}

std::string size_text(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB"};
  double size = static_cast<double>(bytes) / BYTES_PER_KB;
  size_t unit = 0;
  while (size >= 999.95 && unit + 1 < std::size(UNITS)) {
    size /= BYTES_PER_KB;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", size, UNITS[unit]);
  return text;
}

}  // namespace korvus::files
