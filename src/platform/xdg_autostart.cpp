/*
 * Puts a desktop entry in the autostart folder so that the session starts the program at login,
 * and checks or removes it. The constructor fixes the entry's path; with an empty folder it stays
 * empty, and is_enabled(), enable() and disable() answer with an error before touching the disk.
 * Nothing is cached between calls: the file itself is the only record of being enabled. enable()
 * takes the whole text from entry_text() and swaps it in by rename, so a reader finds the old
 * entry or the new one, not half of one.
 */
#include "platform/xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/fs.h"
#include "base/os_error.h"
#include "base/unique_fd.h"
#include "platform/installation.h"

namespace murla::platform {
namespace {

// Desktop-entry Exec quoting: every argument in double quotes with the
// reserved characters escaped.
std::string exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // These characters keep a special meaning inside double quotes, so a$b is written as "a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    // A lone % would start a field code such as %f in Exec, so 100% is written as 100%%.
    if (c == '%') {
      out += "%%";
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A desktop-entry string value: backslash and the control characters
// escaped. TryExec takes the program's path as it is, without Exec's quoting.
std::string string_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Error failed(std::string_view prefix, int error_number) {
  return Error{std::string(prefix) + os_error_text(error_number)};
}

}  // namespace

std::filesystem::path default_autostart_folder() {
  // A relative value counts as unset: XDG_CONFIG_HOME=cfg falls through to HOME. With neither
  // usable the result is the empty path that the class takes as no folder.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return std::filesystem::path(config) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / ".config" / "autostart";
  }
  return {};
}

XdgAutostart::XdgAutostart(std::filesystem::path folder, std::filesystem::path executable,
                           std::vector<std::string> args)
    : folder_(std::move(folder)), executable_(std::move(executable)), args_(std::move(args)) {
  if (!folder_.empty()) entry_ = folder_ / "Murla.desktop";
}

std::string XdgAutostart::entry_text() const {
  std::string exec = exec_quote(executable_.string());
  for (const auto& a : args_) exec += " " + exec_quote(a);
  // TryExec: once the program is removed, the session no longer tries to
  // start it at every login.
  return "[Desktop Entry]\nType=Application\nName=Murla\nComment=Murla voice input, started in the tray at login\n"
         "TryExec=" +
         string_value(executable_.string()) + "\nExec=" + exec + "\nIcon=" + std::string(kIconName) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<bool> XdgAutostart::is_enabled() {
  if (entry_.empty()) return make_error(std::string(kAutostartFolderMissingError));
  struct stat info {};
  // lstat does not follow a symbolic link, so a link here counts as not enabled even when it
  // points at a regular file.
  if (::lstat(entry_.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return failed(kAutostartReadError, errno);
  }
  return S_ISREG(info.st_mode);
}

Status XdgAutostart::enable() {
  if (entry_.empty()) return make_error(std::string(kAutostartFolderMissingError));
  mode_t mode = 0644;
  struct stat info {};
  if (::lstat(entry_.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return make_error(std::string(kAutostartSymlinkError));
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    return failed(kAutostartReadError, errno);
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return failed(kAutostartCreateError, ec.value());

  // The new text only ever goes to the temporary file, which is removed on
  // any failure (also when one of that name was left by an earlier run).
  const auto temporary = folder_ / (".Murla.desktop." + std::to_string(::getpid()) + ".tmp");
  // Declared before fd, so an early return closes the descriptor first and unlinks the name
  // afterwards.
  struct RemoveOnFailure {
    const std::filesystem::path& path;
    bool armed = true;
    ~RemoveOnFailure() {
      if (armed) ::unlink(path.c_str());
    }
  } cleanup{temporary};
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return failed(kAutostartCreateError, errno);
  // open() filters the mode through the umask; this sets it exactly, so an old 0664 survives a
  // umask of 022.
  if (::fchmod(fd.get(), mode) != 0) return failed(kAutostartCreateError, errno);
  if (auto written = fs::write_all(fd.get(), entry_text())) return failed(kAutostartWriteError, written.value());
  if (::fsync(fd.get()) != 0) return failed(kAutostartSyncError, errno);
  fd.reset();
  if (::rename(temporary.c_str(), entry_.c_str()) != 0) return failed(kAutostartReplaceError, errno);
  cleanup.armed = false;
  return {};
}

Status XdgAutostart::disable() {
  if (entry_.empty()) return make_error(std::string(kAutostartFolderMissingError));
  // An entry already gone counts as disabled. unlink removes a link itself and not its target, so
  // the link that enable() refuses can be cleared here.
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return make_error(last_os_error());
  return {};
}

}  // namespace murla::platform
