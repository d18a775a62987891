// libsndfile's functions that FLAC and AIFF renders are written through,
// loaded the first time one is written: a WAV render, written by our own
// writer, never maps the library and the codecs it links.
#pragma once

#include <sndfile.h>

#include <string>

#include "audio/sample_sink.h"

namespace korvus::output {

struct SndfileLibrary {
  decltype(&sf_open_fd) open_fd = nullptr;
  decltype(&sf_close) close = nullptr;
  decltype(&sf_write_short) write_short = nullptr;
  decltype(&sf_set_string) set_string = nullptr;
  decltype(&sf_strerror) strerror = nullptr;
  decltype(&sf_error_number) error_number = nullptr;
};

// The functions, loaded once and kept for the life of the process; nullptr
// when the library cannot be loaded, with `error` saying why and what to
// install.
const SndfileLibrary* load_sndfile_library(std::string& error);

// Sets the tags on an open file.
void set_sound_tags(const SndfileLibrary& library, SNDFILE* file, const audio::SoundTags& tags);

}  // namespace korvus::output
