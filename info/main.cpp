// korvus-info FILE...: what each soundfile holds, before it is played.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/gnu_options.h"
#include "files/shown_name.h"
#include "files/written_stream.h"
#include "format/soundfile.h"
#include "info/file_info.h"
#include "pc/host_files.h"
#include "playback/playback.h"

namespace {

// The JSON reports this number as rate_hz, but HELP spells out 48000 Hz by hand, so a change here
// needs one there too.
constexpr uint32_t LOUDNESS_RATE_HZ = 48000;

constexpr const char* HELP =
    "Usage: korvus-info [OPTION]... FILE...\n"
    "Tells what each soundfile holds before it is played: its size, type, encoding,\n"
    "channels, bits per code, divisor, sampling frequency, bit rate, codes, play\n"
    "time, the mask counter's starting value found in it and the one korvus uses,\n"
    "and warnings where the header looks wrong or the file is plainly no soundfile.\n"
    "\n"
    "      --json     one JSON array, an object per file, for scripts (always UTF-8:\n"
    "                 see the manual for names that are not)\n"
    "      --loudness also the integrated loudness (EBU R 128) and true peak of the\n"
    "                 file rendered through each device, at volume 9 and 48000 Hz,\n"
    "                 with the devices' fixed gains, as 'korvus --output' renders it;\n"
    "                 this renders the whole file twice, which takes a moment for a\n"
    "                 long one\n"
    "  -q, --quiet    describe nothing: only errors, on stderr, and the exit status\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Options may stand anywhere, short ones bundled, a long one shortened to any\n"
    "unique beginning (--js); '--' ends them.\n"
    "A name is found as korvus finds it: when no file has the exact name, the one\n"
    "file whose name matches it without regard to case.\n"
    "Exit status: 0 every file was read, 1 some could not be, 2 a wrong option.\n";

// The outcome for one file. Callers test error, not text, to learn whether the file was read.
struct Described {
  std::string text;  // the description, or empty after an error
  std::string error;
};

// Reads only the header and as much of the payload as the scramble finder asks for, then lets
// describe() judge those bytes together with the file's full length. The handle is closed before
// any result is looked at, so each return after a successful open leaves nothing open.
Described describe_file(korvus::pc::HostFiles& files, const std::string& path, bool json) {
  const korvus::FileHandle handle = files.open(path.c_str());
  if (handle == korvus::NO_FILE) return {.text = "", .error = files.open_failure()};
  const int64_t size = files.length(handle);
  // The header, then what the scramble finder needs of the payload.
  std::vector<uint8_t> start(korvus::SOUNDFILE_HEADER_BYTES);
  // A file shorter than the header is no error: got is then less than start.size(), the payload is
  // skipped and the few bytes there are still get described.
  int64_t got = files.read_at(handle, 0, start.data(), start.size());
  std::optional<std::vector<uint8_t>> payload;
  if (got == static_cast<int64_t>(start.size())) {
    // The finder counts offsets from the start of the payload, so the header's length is added to
    // reach the place in the file.
    payload = korvus::read_scramble_prefix([&](size_t offset, uint8_t* into, size_t bytes) {
      return files.read_at(handle, korvus::SOUNDFILE_HEADER_BYTES + offset, into, bytes);
    });
    // A failed payload read is folded into got, so that one test below covers both reads.
    if (!payload) got = -1;
  }
  // Saved before close(), which may change errno; the value is used only when a read failed.
  const int read_error = errno;
  files.close(handle);
  if (got < 0) return {.text = "", .error = std::strerror(read_error)};
  // Drops the zeros that the vector was filled with beyond what was read, which would otherwise
  // pass for header bytes of a short file.
  start.resize(static_cast<size_t>(got));
  if (payload) start.insert(start.end(), payload->begin(), payload->end());
  const korvus::info::FileInfo info = korvus::info::describe(path, size, start);
  return {.text = json ? korvus::info::as_json(info) : korvus::info::as_text(info), .error = ""};
}

// The loudness of the file's render through one device, or nullopt when
// it does not play (a short file, a divisor the player refuses).
std::optional<korvus::playback::MeasuredSound> device_loudness(const std::string& path,
                                                               bool blaster) {
  // The player sees a short name of its own, whatever the path's length.
  const korvus::playback::FileAlias alias{"SOUNDFILE.KVS", path};
  korvus::playback::RunSettings settings;
  // The player is given the alias's name, not the path; measure_sound() gets the alias itself to
  // tie the two together.
  settings.player_arguments = {alias.name};
  if (blaster) settings.player_arguments.push_back("S");
  return korvus::playback::measure_sound(settings, LOUDNESS_RATE_HZ, std::nullopt, &alias);
}

// Gives fixed decimals, so -23.04 becomes "-23.0". An infinite or NaN level gives an empty string,
// which loudness_of() words as "silent", "none" or a JSON null, since JSON has no number for it.
std::string decibels_text(double value, int decimals = 1) {
  if (!std::isfinite(value)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Both devices' lines for the text, or their JSON member.
std::string loudness_of(const std::string& path, bool json) {
  // The JSON member starts with a comma because main() puts it after the members already in the
  // file's object.
  std::string text =
      json ? ", \"loudness\": {\"rate_hz\": " + std::to_string(LOUDNESS_RATE_HZ) : "";
  // Each pass renders the whole file again, the speaker first and then the card.
  for (const bool blaster : {false, true}) {
    const std::optional<korvus::playback::MeasuredSound> loudness = device_loudness(path, blaster);
    // An empty string here means either that the file does not play or that its level is not
    // finite. JSON shows null for both; the text tells them apart by testing loudness itself.
    const std::string lufs = loudness ? decibels_text(loudness->integrated_lufs) : "";
    const std::string peak = loudness ? decibels_text(loudness->true_peak_dbtp) : "";
    if (json) {
      text += std::string(", \"") + (blaster ? "sound_blaster" : "speaker") +
              "\": {\"integrated_lufs\": " + (lufs.empty() ? "null" : lufs) +
              ", \"true_peak_dbtp\": " + (peak.empty() ? "null" : peak) + "}";
      continue;
    }
    text += blaster ? "Loudness, card   : " : "Loudness, speaker: ";
    if (!loudness) {
      text += "does not play\n";
    } else {
      text += (lufs.empty() ? std::string("silent") : lufs + " LUFS") + ", true peak " +
              (peak.empty() ? std::string("none") : peak + " dBTP") + "\n";
    }
  }
  // This brace closes only the "loudness" object; the file's own closing brace is already in the
  // description.
  return json ? text + "}" : text;
}

// The long names must match the strings that main()'s callback compares. A short letter of 0
// stands for none.
constexpr korvus::cli::GnuOption OPTIONS[] = {
    {"json", 0, korvus::cli::Takes::nothing},      {"loudness", 0, korvus::cli::Takes::nothing},
    {"quiet", 'q', korvus::cli::Takes::nothing},   {"help", 'h', korvus::cli::Takes::nothing},
    {"version", 'V', korvus::cli::Takes::nothing},
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  bool json = false;
  bool loudness = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> paths;
  const std::string error = korvus::cli::parse_gnu_options(
                                arguments, OPTIONS,
                                [&](std::string_view name, const std::optional<std::string>&) {
                                  // Each flag keeps its value once set, so repeated options and
                                  // their order make no difference.
                                  json = json || name == "json";
                                  loudness = loudness || name == "loudness";
                                  quiet = quiet || name == "quiet";
                                  help = help || name == "help";
                                  version = version || name == "version";
                                  return std::string();
                                },
                                [&paths](const std::string& path) { paths.push_back(path); })
                                .error;
  // Tested before help and version, so a wrong option ends with status 2 even beside --help.
  if (!error.empty()) {
    std::fprintf(stderr, "korvus-info: %s\nTry 'korvus-info --help'.\n",
                 korvus::files::shown_on(stderr, error).c_str());
    return 2;
  }
  // Handled before the check for paths, as neither needs a file; with both given, help wins.
  if (help || version) {
    if (help) {
      std::fputs(HELP, stdout);
    } else {
      std::printf("korvus-info %s\n", KORVUS_VERSION);
    }
    return korvus::files::standard_output_written("korvus-info") ? 0 : 1;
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
    // Runs under --quiet too, because the error messages and the exit status depend on it.
    Described described = describe_file(files, paths[index], json);
    // The renders are skipped when the file could not be read, or when --quiet would leave their
    // result unshown.
    if (loudness && show && described.error.empty()) {
      const std::string measured = loudness_of(paths[index], json);
      if (json) {
        // Inserts before the last character, which has to be the object's closing brace: {"a": 1}
        // becomes {"a": 1, "loudness": {...}}. Should as_json() ever end in a newline, the member
        // would land outside the object.
        described.text.insert(described.text.size() - 1, measured);
      } else {
        described.text += measured;
      }
    }
    // A failed file sets the status for the whole run, but the loop goes on to the remaining ones.
    if (!described.error.empty()) {
      const std::string line = paths[index] + ": " + described.error;
      std::fprintf(stderr, "korvus-info: %s\n", korvus::files::shown_on(stderr, line).c_str());
      status = 1;
    }
    if (!show) continue;
    if (json) {
      // A failed file gets an object as well, so the array has one entry per path in the order
      // given, and the comma can be decided by index alone: of three paths, the first two get one.
      const std::string object = described.error.empty()
                                     ? described.text
                                     : korvus::info::error_as_json(paths[index], described.error);
      std::printf("  %s%s\n", korvus::files::shown_on(stdout, object).c_str(),
                  index + 1 < paths.size() ? "," : "");
    } else if (described.error.empty()) {
      std::printf("%s%s", index == 0 ? "" : "\n",
                  korvus::files::shown_on(stdout, described.text).c_str());
    }
  }
  if (json && show) std::fputs("]\n", stdout);
  // Output that could not be written gives 1 even when every file was read.
  return korvus::files::standard_output_written("korvus-info") ? status : 1;
}
