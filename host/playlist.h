// Several files in turn (--playlist), and the warning for an option
// argument that looks like one more file.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace korvus::host {

// Whether the player would open a file for this argument: its name with
// ".kvs" added where it holds no '.', found as every program finds a DOS
// name (files::find_case_blind), and a regular file.
bool names_soundfile(const std::string& argument);

struct Playlist {
  std::vector<std::string> files;
  // The player's option arguments (V digit, S), for every file.
  std::vector<std::string> option_arguments;
};

// --playlist's arguments: each that names a file is a file; one that holds
// a '.' but names none is a file that will not be found (and is reported
// at its turn); any other is an option argument.
Playlist split_playlist(std::span<const std::string> arguments);

// What is wrong with such a list for the host options, or empty.
std::string playlist_error(const Playlist& playlist, bool output, bool port_log);

// The lines for stderr, without --playlist, for each option argument that
// also names a soundfile: how the player reads it, and --playlist.
std::vector<std::string> misread_file_warnings(std::span<const std::string> player_arguments);

// The player's arguments for one file of the list.
std::vector<std::string> player_arguments_for(const Playlist& playlist, size_t index);

}  // namespace korvus::host
