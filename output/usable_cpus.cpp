#include "output/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace korvus::output {

namespace fs = std::filesystem;

namespace {

// A mount point of mountinfo, whose blanks and backslashes come as octal
// escapes (\040).
std::string unescaped(std::string_view text) {
  std::string out;
  for (size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '\\' && index + 3 < text.size()) {
      const std::string_view digits = text.substr(index + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += char((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        index += 3;
        continue;
      }
    }
    out += text[index];
  }
  return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A mounted control group hierarchy: where it is mounted and which group
// of it is its root there.
struct Hierarchy {
  fs::path mount_point;
  std::string root;
};

// The hierarchy that holds the cpu controller: cgroup v2 (version 2), or
// the v1 hierarchy whose options name "cpu".
std::optional<Hierarchy> find_mount(std::string_view mountinfo_text, int version) {
  for (const std::string_view line : lines_of(mountinfo_text)) {
    std::istringstream fields{std::string(line)};
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || dash == words.end() || words.end() - dash < 4) continue;
    const std::string& type = dash[1];
    // After the dash: the file system's type, its source and its options.
    const std::vector<std::string> options = split(dash[3], ',');
    const bool wanted = version == 2 ? type == "cgroup2"
                                     : type == "cgroup" && std::find(options.begin(), options.end(),
                                                                     "cpu") != options.end();
    if (wanted) return Hierarchy{unescaped(words[4]), unescaped(words[3])};
  }
  return std::nullopt;
}

std::string read_first_line(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The limit that one group sets, in CPUs, or nullopt.
std::optional<double> group_limit(const fs::path& group, int version) {
  double quota = 0;
  double period = 0;
  if (version == 2) {
    const std::string line = read_first_line(group / "cpu.max");
    char quota_text[32] = {};
    if (std::sscanf(line.c_str(), "%31s %lf", quota_text, &period) != 2) return std::nullopt;
    if (std::string_view(quota_text) == "max" || std::sscanf(quota_text, "%lf", &quota) != 1)
      return std::nullopt;
  } else {
    if (std::sscanf(read_first_line(group / "cpu.cfs_quota_us").c_str(), "%lf", &quota) != 1 ||
        std::sscanf(read_first_line(group / "cpu.cfs_period_us").c_str(), "%lf", &period) != 1)
      return std::nullopt;
  }
  if (quota <= 0 || period <= 0) return std::nullopt;  // v1 gives -1 for no limit
  return quota / period;
}

// The lowest limit of the group at `path` of the hierarchy and of the groups
// above it.
std::optional<double> lowest_limit(const Hierarchy& hierarchy, std::string path, int version) {
  // Inside a container the hierarchy's root is the container's own group.
  const std::string root = hierarchy.root == "/" ? "" : hierarchy.root;
  if (!root.empty() && (path == root || path.starts_with(root + "/"))) path.erase(0, root.size());
  fs::path relative = fs::path(path).relative_path().lexically_normal();
  std::optional<double> lowest;
  while (true) {
    const std::optional<double> limit = group_limit(hierarchy.mount_point / relative, version);
    if (limit && (!lowest || *limit < *lowest)) lowest = limit;
    if (relative.empty() || relative == "." || relative.string().starts_with("..")) break;
    relative = relative.parent_path();
  }
  return lowest;
}

std::string read_all(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::optional<double> cgroup_cpu_limit(std::string_view cgroup_text,
                                       std::string_view mountinfo_text) {
  std::optional<double> lowest;
  for (const std::string_view line : lines_of(cgroup_text)) {
    // hierarchy-ID:controllers:path, where v2's line is 0::path.
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::vector<std::string> controllers =
        split(line.substr(first + 1, second - first - 1), ',');
    const std::string path(line.substr(second + 1));
    int version = 0;
    if (line.substr(0, second) == "0:") {
      version = 2;
    } else if (std::find(controllers.begin(), controllers.end(), "cpu") != controllers.end()) {
      version = 1;
    } else {
      continue;
    }
    const std::optional<Hierarchy> hierarchy = find_mount(mountinfo_text, version);
    if (!hierarchy) continue;
    const std::optional<double> limit = lowest_limit(*hierarchy, path, version);
    if (limit && (!lowest || *limit < *lowest)) lowest = limit;
  }
  return lowest;
}

UsableCpus usable_cpus() {
  UsableCpus cpus;
  // A mask large enough for any machine this runs on.
  constexpr int MASK_CPUS = 8192;
  cpu_set_t* mask = CPU_ALLOC(MASK_CPUS);
  const size_t mask_bytes = CPU_ALLOC_SIZE(MASK_CPUS);
  if (mask != nullptr && sched_getaffinity(0, mask_bytes, mask) == 0)
    cpus.affinity = unsigned(CPU_COUNT_S(mask_bytes, mask));
  if (mask != nullptr) CPU_FREE(mask);
  cpus.limit = cgroup_cpu_limit(read_all("/proc/self/cgroup"), read_all("/proc/self/mountinfo"));

  cpus.count = cpus.affinity > 0 ? cpus.affinity : 1;
  // A limit of 1.5 CPUs keeps two workers busy most of the time.
  if (cpus.limit) cpus.count = std::min(cpus.count, unsigned(std::ceil(*cpus.limit - 1e-9)));
  cpus.count = std::max(cpus.count, 1u);
  return cpus;
}

std::string usable_cpus_text(const UsableCpus& cpus) {
  std::string text = "the CPUs that the process may use";
  std::vector<std::string> why;
  if (cpus.affinity > 0) why.push_back(std::to_string(cpus.affinity) + " in its affinity mask");
  if (cpus.limit) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", std::round(*cpus.limit * 100) / 100);
    why.push_back("a limit of " + std::string(limit) + " in its control group");
  }
  if (why.empty()) return text;
  text += " (" + why[0];
  if (why.size() > 1) text += ", " + why[1];
  return text + ")";
}

}  // namespace korvus::output
