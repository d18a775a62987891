#include "output/sndfile_library.h"

#include "output/shared_library.h"

namespace korvus::output {

namespace {

// The library's soname, which the Debian package installs.
constexpr const char* SNDFILE_LIBRARY = "libsndfile.so.1";

void find_all(SharedLibrary& library, SndfileLibrary& f) {
  library.find("sf_open_fd", f.open_fd);
  library.find("sf_close", f.close);
  library.find("sf_write_short", f.write_short);
  library.find("sf_set_string", f.set_string);
  library.find("sf_strerror", f.strerror);
  library.find("sf_error_number", f.error_number);
}

}  // namespace

const SndfileLibrary* load_sndfile_library(std::string& error) {
  const SndfileLibrary* const library =
      load_functions_once<SndfileLibrary>(SNDFILE_LIBRARY, "libsndfile", find_all, error);
  if (library == nullptr) {
    // The package depends on it; a machine may still lack it (a build run
    // elsewhere, a library removed by hand).
    error +=
        " (FLAC and AIFF files are written through libsndfile, from Debian's package"
        " libsndfile1); install it, or write WAV instead";
  }
  return library;
}

void set_sound_tags(const SndfileLibrary& library, SNDFILE* file, const audio::SoundTags& tags) {
  // A format without a field for one of them takes the others.
  if (!tags.title.empty()) library.set_string(file, SF_STR_TITLE, tags.title.c_str());
  if (!tags.software.empty()) library.set_string(file, SF_STR_SOFTWARE, tags.software.c_str());
  if (!tags.comment.empty()) library.set_string(file, SF_STR_COMMENT, tags.comment.c_str());
}

}  // namespace korvus::output
