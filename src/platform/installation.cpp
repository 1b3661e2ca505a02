/*
 * Works out the prefix from the program's path as text, then asks the file system only about the
 * launcher.
 */
#include "platform/installation.h"

#include <sys/stat.h>

namespace murla::platform {

std::optional<Installation> installation_of(const std::filesystem::path& executable) {
  // Normalizing lets /usr/lib/../bin/murla pass: it becomes /usr/bin/murla, giving the prefix
  // /usr.
  const auto program = executable.lexically_normal();
  const auto bin = program.parent_path();
  if (!program.is_absolute() || bin.filename() != "bin") return std::nullopt;
  const auto prefix = bin.parent_path();
  Installation installed{program, bin / "murla-workspace-server",
                         prefix / "share" / "applications" / std::string(kDesktopEntryName)};
  struct stat info {};
  if (::stat(installed.desktop_entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return installed;
}

}  // namespace murla::platform
