#include "files/dos_names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace korvus::files {

FoundName find_case_blind(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0 || errno != ENOENT) return {name, {}};
  const size_t slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  std::vector<std::string> files;
  std::vector<std::string> others;
  if (DIR* directory = leaf.empty() ? nullptr : ::opendir(folder.empty() ? "." : folder.c_str())) {
    while (const dirent* entry = ::readdir(directory)) {
      if (::strcasecmp(entry->d_name, leaf.c_str()) != 0) continue;
      const std::string path = folder + entry->d_name;
      const bool regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
      (regular ? files : others).push_back(path);
    }
    ::closedir(directory);
  }
  std::sort(files.begin(), files.end());
  std::sort(others.begin(), others.end());
  if (files.size() == 1) return {files.front(), {}};
  if (files.size() > 1) {
    const auto leaf_of = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    return {name, "ambiguous: '" + leaf_of(files[0]) + "' and '" + leaf_of(files[1]) +
                      "' both match; give the exact name"};
  }
  if (!others.empty()) return {others.front(), {}};
  return {name, open_failure_text(ENOENT)};
}

std::string open_failure_text(int error) {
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

}  // namespace korvus::files
