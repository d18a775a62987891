// korvus: plays soundfiles on a virtual PC.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/replaced_file.h"
#include "files/shown_name.h"
#include "files/written_stream.h"
#include "host/options.h"
#include "host/playlist.h"
#include "host/run.h"

int main(int argc, char** argv) {
  korvus::files::open_standard_descriptors();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const korvus::host::ParsedCommandLine parsed = korvus::host::parse_command_line(arguments);
  // Notes come out before the error check, so an old spelling is mentioned even when the line is
  // refused.
  for (const std::string& note : parsed.notes) std::fprintf(stderr, "korvus: %s\n", note.c_str());
  if (!parsed.error.empty()) {
    // The error may quote what the user typed, so it goes through shown_on before it reaches
    // stderr.
    std::fprintf(stderr, "korvus: %s\nTry 'korvus --help'.\n",
                 korvus::files::shown_on(stderr, parsed.error).c_str());
    return 2;
  }
  // Help comes before version and before the output and playlist checks, so it wins over them; a
  // wrong option has already ended the run with 2.
  if (parsed.options.help) {
    std::fputs(korvus::host::help_text().c_str(), stdout);
    // Printing the text is the whole job here, so the exit status tells whether it was written.
    return korvus::files::standard_output_written("korvus") ? 0 : 1;
  }
  if (parsed.options.version) {
    std::printf("korvus %s\n", KORVUS_VERSION);
    return korvus::files::standard_output_written("korvus") ? 0 : 1;
  }
  if (korvus::host::renders_to_stdout(parsed.options)) {
    if (isatty(STDOUT_FILENO)) {
      std::fprintf(stderr,
                   "korvus: --output=- writes sound to standard output, which is a terminal;"
                   " pipe it into a program or redirect it to a file\nTry 'korvus --help'.\n");
      return 2;
    }
    // The sound takes standard output; the player's text goes to stderr.
    return korvus::host::run_korvus(parsed.options, stderr);
  }
  // Done before the run starts, so that a playlist that cannot work ends with 2, like a wrong
  // option, and not partway through playing.
  if (parsed.options.playlist) {
    const std::string error = korvus::host::playlist_error(
        korvus::host::split_playlist(parsed.options.player_arguments),
        parsed.options.output_path.has_value(), parsed.options.port_log_path.has_value());
    if (!error.empty()) {
      std::fprintf(stderr, "korvus: %s\nTry 'korvus --help'.\n", error.c_str());
      return 2;
    }
  }
  return korvus::host::run_korvus(parsed.options);
}
