// Runs a program as a user whom file permissions bind: the tests' own user,
// or nobody when the tests run as root (who reads and writes any file).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace korvus::testing {

// What to put before a command line so that binary runs unprivileged: ""
// when the tests' user is not root, a setpriv call for nobody when it is;
// nullopt when nobody cannot run binary (a build folder closed to others).
inline std::optional<std::string> unprivileged_prefix(const std::string& binary) {
  if (::geteuid() != 0) return std::string();
  const std::string prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string probe = prefix + "'" + binary + "' --version >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) return std::nullopt;
  return prefix;
}

}  // namespace korvus::testing
