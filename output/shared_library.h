// A system library loaded at run time, and its functions looked up by
// name: the live sink's backends are loaded only when live playback needs
// them, so that a render to a file never maps them.
#pragma once

#include <dlfcn.h>

#include <string>

namespace korvus::output {

class SharedLibrary {
 public:
  // Loads the library by its soname; error() says why when it cannot.
  explicit SharedLibrary(const char* soname, const char* description) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* reason = dlerror();
      error_ =
          std::string("cannot load ") + description + ": " + (reason != nullptr ? reason : soname);
    }
  }

  // Sets `into` to the function `name`; a missing one becomes the error.
  // The library stays loaded for the life of the process.
  template <typename Function>
  void find(const char* name, Function& into) {
    into = handle_ != nullptr ? reinterpret_cast<Function>(dlsym(handle_, name)) : nullptr;
    if (into == nullptr && error_.empty()) error_ = soname_ + " lacks " + name;
  }

  // Empty when the library and every function looked up were found.
  const std::string& error() const { return error_; }

 private:
  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

// The functions that find_all(library, functions) looks up, loaded once
// per process and kept, as the library itself is; nullptr, with the reason
// in `error`, when the library or one of the functions is not there.
template <typename Functions, typename FindAll>
const Functions* load_functions_once(const char* soname, const char* description, FindAll find_all,
                                     std::string& error) {
  struct Loaded {
    Functions functions;
    std::string error;
  };
  static const Loaded loaded = [&] {
    Loaded result;
    SharedLibrary library(soname, description);
    find_all(library, result.functions);
    result.error = library.error();
    return result;
  }();
  if (!loaded.error.empty()) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.functions;
}

}  // namespace korvus::output
