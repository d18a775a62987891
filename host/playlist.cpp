/*
 * Sorts the arguments of --playlist into files and option arguments, checks the result against the
 * host options, and builds the player's argument list for each file. run_korvus splits the list
 * once and then asks player_arguments_for at each turn, so every file is played with the same
 * options. Without --playlist it calls misread_file_warnings instead, which tells the user how the
 * player reads an option that also names a soundfile. Nothing is kept between calls, and whether a
 * name is a soundfile is looked up on disk anew each time.
 */
#include "host/playlist.h"

#include <sys/stat.h>

#include "files/dos_names.h"
#include "files/shown_name.h"
#include "frontend/frontend.h"

namespace korvus::host {

namespace {

// The player's most option arguments.
constexpr size_t MOST_OPTION_ARGUMENTS = 2;

// How the player reads an option argument (the second of its arguments,
// or the third): its volume letter and card letter.
std::string reading_of(const std::string& argument, bool second) {
  std::string reading;
  // An upper-case V wins even over a lower-case one that stands earlier: in "v3V5" the 5 counts.
  size_t letter = argument.find('V');
  if (letter == std::string::npos) letter = argument.find('v');
  if (letter != std::string::npos) {
    const char after = letter + 1 < argument.size() ? argument[letter + 1] : '\0';
    // Takes the low four bits of whatever character follows, digit or not: '7' (0x37) gives 7, '0'
    // or a missing character gives 0 and so 1, and '?' (0x3F) gives 15, which becomes 4 in the
    // second argument and 9 in the third.
    int volume = static_cast<unsigned char>(after) & 0x0F;
    if (volume == 0) volume = 1;
    if (volume > 9) volume = second ? 4 : 9;
    reading = "volume " + std::to_string(volume);
  }
  if (argument.find_first_of("Ss") != std::string::npos) {
    if (!reading.empty()) reading += " and ";
    reading += "the Sound Blaster";
  }
  return reading.empty() ? "nothing" : reading;
}

}  // namespace

bool names_soundfile(const std::string& argument) {
  if (argument.empty()) return false;
  const files::FoundName found = files::find_case_blind(player_file_name(argument));
  struct stat info {};
  return found.failure.empty() && ::stat(found.path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Playlist split_playlist(std::span<const std::string> arguments) {
  Playlist playlist;
  for (const std::string& argument : arguments) {
    // The disk decides first, so "V7" is an option argument unless a V7.kvs is there.
    if (names_soundfile(argument) || argument.find('.') != std::string::npos) {
      playlist.files.push_back(argument);
    } else {
      playlist.option_arguments.push_back(argument);
    }
  }
  return playlist;
}

std::string playlist_error(const Playlist& playlist, bool output, bool port_log) {
  if (playlist.files.empty()) return "--playlist needs at least one soundfile";
  if (playlist.option_arguments.size() > MOST_OPTION_ARGUMENTS) {
    return "--playlist takes at most two option arguments for the player (such as V7 or S), not " +
           std::to_string(playlist.option_arguments.size());
  }
  if (playlist.files.size() > 1 && output) {
    return "--output renders one file; with several, render each on its own or use korvus-convert";
  }
  if (playlist.files.size() > 1 && port_log) {
    return "--port-log records one run; with several files, log each on its own";
  }
  return {};
}

std::vector<std::string> misread_file_warnings(std::span<const std::string> player_arguments) {
  std::vector<std::string> warnings;
  // Argument 0 is the file to play, so the options start at 1.
  for (size_t i = 1; i < player_arguments.size() && i <= MOST_OPTION_ARGUMENTS; ++i) {
    const std::string& argument = player_arguments[i];
    if (!names_soundfile(argument)) continue;
    const std::string shown = files::shown_on(stderr, argument);
    warnings.push_back("'" + shown + "' names a soundfile, but the player reads it as an option (" +
                       reading_of(argument, i == 1) + ") and plays only '" +
                       files::shown_on(stderr, player_arguments[0]) +
                       "'; to play several files, use --playlist");
  }
  return warnings;
}

std::vector<std::string> player_arguments_for(const Playlist& playlist, size_t index) {
  // at() throws std::out_of_range for an index past the list.
  std::vector<std::string> arguments{playlist.files.at(index)};
  arguments.insert(arguments.end(), playlist.option_arguments.begin(),
                   playlist.option_arguments.end());
  return arguments;
}

}  // namespace korvus::host
