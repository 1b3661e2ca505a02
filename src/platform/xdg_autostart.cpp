#include "platform/xdg_autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/fs.h"
#include "base/os_error.h"

namespace murla::platform {
namespace {

// Desktop-entry Exec quoting: every argument in double quotes with the
// reserved characters escaped.
std::string exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') {
      out += "%%";
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::filesystem::path default_autostart_folder() {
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

Result<bool> XdgAutostart::is_enabled() {
  if (entry_.empty()) return make_error("the autostart folder cannot be determined");
  struct stat info {};
  if (::lstat(entry_.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return make_error(last_os_error());
  }
  return S_ISREG(info.st_mode);
}

Status XdgAutostart::enable() {
  if (entry_.empty()) return make_error("the autostart folder cannot be determined");
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  std::string exec = exec_quote(executable_.string());
  for (const auto& a : args_) exec += " " + exec_quote(a);
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Murla\nExec=" + exec +
                            "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // A link in the entry's place is replaced; its target stays as it is.
  if (fs::is_symlink(entry_) && ::unlink(entry_.c_str()) != 0 && errno != ENOENT) return make_error(last_os_error());
  // Written under a temporary name, flushed, then moved into place.
  if (auto written = fs::write_private_file(entry_, entry); !written) return make_error(written.error().text);
  return {};
}

Status XdgAutostart::disable() {
  if (entry_.empty()) return make_error("the autostart folder cannot be determined");
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return make_error(last_os_error());
  return {};
}

}  // namespace murla::platform
