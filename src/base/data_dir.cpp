/*
 * Picks the data folder from the environment, then the user database, ignoring values that are not
 * absolute paths.
 */
#include "base/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace murla {
namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
    return entry->pw_dir;
  }
  // An empty path means no home is known, which application_data_dir() answers with a folder
  // relative to the working directory.
  return {};
}

}  // namespace

std::filesystem::path application_data_dir() {
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && data_home[0] == '/') {
    return std::filesystem::path(data_home) / kAppIdentifier;
  }
  const auto home = home_folder();
  if (home.empty()) return std::filesystem::path(".") / kAppIdentifier;
  return home / ".local" / "share" / kAppIdentifier;
}

}  // namespace murla
