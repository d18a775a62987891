#include "pc/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace korvus::pc {

namespace {
// Large enough that the play loop's reads of a few hundred bytes each come
// out of memory; a whole 64 KiB chunk is one system call.
constexpr size_t READ_BUFFER_BYTES = 1 << 20;

const char* failure_for(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case EACCES:
    case EPERM:
      return "permission denied";
    default:
      return std::strerror(error);
  }
}
// The one entry of the name's folder that matches its last part without
// regard to case, as DOS matched names; empty when none or several do. The
// folder part is used as given.
std::string name_matching_case_blind(const char* name) {
  const std::string path(name);
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) return {};
  DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
  if (directory == nullptr) return {};
  std::string match;
  bool ambiguous = false;
  while (const dirent* entry = ::readdir(directory)) {
    if (::strcasecmp(entry->d_name, leaf.c_str()) != 0) continue;
    ambiguous = !match.empty();
    match = entry->d_name;
    if (ambiguous) break;
  }
  ::closedir(directory);
  return ambiguous || match.empty() ? std::string() : folder + match;
}

}  // namespace

bool HostFiles::finds_regular_file(const char* name) {
  struct stat info {};
  if (::stat(name, &info) != 0) {
    if (errno != ENOENT) return false;
    const std::string match = name_matching_case_blind(name);
    if (match.empty() || ::stat(match.c_str(), &info) != 0) return false;
  }
  return S_ISREG(info.st_mode);
}

HostFiles::HostFiles() = default;

HostFiles::~HostFiles() {
  for (auto& file : files_) {
    if (file) ::close(file->descriptor);
  }
}

FileHandle HostFiles::open(const char* name) {
  // O_NONBLOCK so that opening a FIFO cannot hang; it is refused below.
  int descriptor = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0 && errno == ENOENT) {
    // Names from DOS archives come in any case: MUSIC finds music.KVS.
    const std::string match = name_matching_case_blind(name);
    if (!match.empty()) descriptor = ::open(match.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (descriptor < 0) {
    open_failure_ = failure_for(errno);
    return NO_FILE;
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    open_failure_ = S_ISDIR(info.st_mode) ? "a directory" : "not a regular file";
    ::close(descriptor);
    return NO_FILE;
  }
  auto file = std::make_unique<OpenFile>();
  file->descriptor = descriptor;
  file->length = info.st_size;
  // Left uninitialised: every byte is read into before it is used.
  file->buffer = std::unique_ptr<uint8_t[]>(new uint8_t[READ_BUFFER_BYTES]);

  auto slot = std::find(files_.begin(), files_.end(), nullptr);
  if (slot == files_.end()) slot = files_.insert(files_.end(), nullptr);
  *slot = std::move(file);
  return static_cast<FileHandle>(FIRST_HANDLE + (slot - files_.begin()));
}

void HostFiles::close(FileHandle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return;
  ::close(file->descriptor);
  files_[static_cast<size_t>(handle - FIRST_HANDLE)].reset();
}

int64_t HostFiles::length(FileHandle handle) const {
  const OpenFile* file = find(handle);
  return file == nullptr ? -1 : file->length;
}

int64_t HostFiles::read_at(FileHandle handle, int64_t offset, uint8_t* destination,
                           size_t count) const {
  const OpenFile* file = find(handle);
  if (file == nullptr) return -1;
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(file->descriptor, destination + done, count - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

DosRead HostFiles::read_other(OpenFile* file, uint8_t* destination, uint16_t count) {
  if (file == nullptr) return {.carry = true, .bytes_read = 0};
  uint16_t done = 0;
  while (done < count) {
    if (file->next == file->end) {
      ssize_t got;
      do {
        got = ::read(file->descriptor, file->buffer.get(), READ_BUFFER_BYTES);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return {.carry = true, .bytes_read = 0};
      if (got == 0) break;  // end of file: a short read
      file->next = file->buffer.get();
      file->end = file->next + got;
    }
    const size_t take = std::min<size_t>(count - done, static_cast<size_t>(file->end - file->next));
    std::memcpy(destination + done, file->next, take);
    file->next += take;
    done = static_cast<uint16_t>(done + take);
  }
  return {.carry = false, .bytes_read = done};
}

}  // namespace korvus::pc
