#include "output/alsa_quiet.h"

#include <dlfcn.h>

namespace korvus::output {

namespace {

// The library's soname: the instance that SDL loads as well, so the handler
// set here is the one that its calls see.
constexpr const char* ALSA_LIBRARY = "libasound.so.2";

// snd_lib_error_handler_t and snd_lib_error_set_handler, as the library
// declares them.
using ErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                              const char* format, ...);
using SetErrorHandler = int (*)(ErrorHandler handler);

void drop_message(const char*, int, const char*, int, const char*, ...) {}

SetErrorHandler find_setter(void* library) {
  return library == nullptr
             ? nullptr
             : reinterpret_cast<SetErrorHandler>(dlsym(library, "snd_lib_error_set_handler"));
}

}  // namespace

AlsaErrorSilencer::AlsaErrorSilencer() : library_(dlopen(ALSA_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
  if (const SetErrorHandler set = find_setter(library_)) set(drop_message);
}

AlsaErrorSilencer::~AlsaErrorSilencer() {
  if (library_ == nullptr) return;
  // A null handler restores the library's default.
  if (const SetErrorHandler set = find_setter(library_)) set(nullptr);
  dlclose(library_);
}

}  // namespace korvus::output
