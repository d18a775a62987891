// korvus-info FILE...: what each soundfile holds, before it is played.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/gnu_options.h"
#include "format/soundfile.h"
#include "info/file_info.h"
#include "pc/host_files.h"

namespace {

constexpr const char* HELP =
    "Usage: korvus-info [OPTION]... FILE...\n"
    "Tells what each soundfile holds before it is played: its size, type, divisor and\n"
    "sampling frequency, codes, play time, the mask counter's starting value found\n"
    "in it and the one korvus uses, and warnings where the header looks wrong.\n"
    "\n"
    "      --json     one JSON array, an object per file, for scripts\n"
    "  -q, --quiet    describe nothing: only errors, on stderr, and the exit status\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Options may stand anywhere, short ones bundled, a long one shortened to any\n"
    "unique beginning (--js); '--' ends them.\n"
    "A name is found as korvus finds it: when no file has the exact name, the one\n"
    "whose name matches it without regard to case.\n"
    "Exit status: 0 every file was read, 1 some could not be, 2 a wrong option.\n";

// Why a name opens no soundfile.
std::string open_failure(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return "no such file, nor a single one whose name differs only in case";
    return std::strerror(errno);
  }
  if (S_ISDIR(info.st_mode)) return "is a folder, not a soundfile";
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  return "cannot be opened";
}

struct Described {
  std::string text;  // the description, or empty after an error
  std::string error;
};

Described describe_file(korvus::pc::HostFiles& files, const std::string& path, bool json) {
  const korvus::FileHandle handle = files.open(path.c_str());
  if (handle == korvus::NO_FILE) return {.text = "", .error = open_failure(path)};
  const int64_t size = files.length(handle);
  std::vector<uint8_t> start(korvus::SOUNDFILE_HEADER_BYTES + korvus::SCRAMBLE_PREFIX_BYTES);
  const int64_t got = files.read_at(handle, 0, start.data(), start.size());
  const int read_error = errno;
  files.close(handle);
  if (got < 0) return {.text = "", .error = std::strerror(read_error)};
  start.resize(static_cast<size_t>(got));
  const korvus::info::FileInfo info = korvus::info::describe(path, size, start);
  return {.text = json ? korvus::info::as_json(info) : korvus::info::as_text(info), .error = ""};
}

constexpr korvus::cli::GnuOption OPTIONS[] = {
    {"json", 0, korvus::cli::Takes::nothing},
    {"quiet", 'q', korvus::cli::Takes::nothing},
    {"help", 'h', korvus::cli::Takes::nothing},
    {"version", 'V', korvus::cli::Takes::nothing},
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  bool json = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> paths;
  const std::string error = korvus::cli::parse_gnu_options(
                                arguments, OPTIONS,
                                [&](std::string_view name, const std::optional<std::string>&) {
                                  json = json || name == "json";
                                  quiet = quiet || name == "quiet";
                                  help = help || name == "help";
                                  version = version || name == "version";
                                  return std::string();
                                },
                                [&paths](const std::string& path) { paths.push_back(path); })
                                .error;
  if (!error.empty()) {
    std::fprintf(stderr, "korvus-info: %s\nTry 'korvus-info --help'.\n", error.c_str());
    return 2;
  }
  if (help) {
    std::fputs(HELP, stdout);
    return 0;
  }
  if (version) {
    std::printf("korvus-info %s\n", KORVUS_VERSION);
    return 0;
  }
  if (paths.empty()) {
    std::fprintf(stderr, "korvus-info: no file named\nTry 'korvus-info --help'.\n");
    return 2;
  }

  korvus::pc::HostFiles files;
  int status = 0;
  // Quiet, nothing goes to stdout: the errors and the status tell.
  const bool show = !quiet;
  if (json && show) std::fputs("[\n", stdout);
  for (size_t index = 0; index < paths.size(); ++index) {
    const Described described = describe_file(files, paths[index], json);
    if (!described.error.empty()) {
      std::fprintf(stderr, "korvus-info: %s: %s\n", paths[index].c_str(), described.error.c_str());
      status = 1;
    }
    if (!show) continue;
    if (json) {
      const std::string object = described.error.empty()
                                     ? described.text
                                     : korvus::info::error_as_json(paths[index], described.error);
      std::printf("  %s%s\n", object.c_str(), index + 1 < paths.size() ? "," : "");
    } else if (described.error.empty()) {
      std::printf("%s%s", index == 0 ? "" : "\n", described.text.c_str());
    }
  }
  if (json && show) std::fputs("]\n", stdout);
  return status;
}
