#include "main/command_line.h"

#include <algorithm>

#include "main/app_config.h"

namespace murla::command_line {

Parsed parse(const std::vector<std::string>& args) {
  const auto has = [&args](std::string_view a, std::string_view b) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& arg) { return arg == a || arg == b; });
  };
  if (has("--help", "-h")) return {Action::Help, std::nullopt, {}};
  if (has("--version", "-V")) return {Action::Version, std::nullopt, {}};

  if (std::find(args.begin(), args.end(), "--toggle") != args.end()) {
    if (args.size() == 1) return {Action::Toggle, std::nullopt, {}};
    return {Action::Invalid, std::nullopt, "--toggle takes no other argument"};
  }

  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--minimized") continue;
    if (arg == "--enroll") {
      parsed.action = Action::Enroll;
      if (i + 1 < args.size() && !args[i + 1].starts_with("-")) parsed.member_name = args[++i];
      continue;
    }
    return {Action::Invalid, std::nullopt, (arg.starts_with("-") ? "unknown option: " : "unexpected argument: ") + arg};
  }
  return parsed;
}

std::string usage() {
  return "Usage: murla [--minimized]\n"
         "       murla --enroll [NAME]\n"
         "       murla --toggle\n"
         "       murla --help | --version\n"
         "\n"
         "Murla: press the trigger key in any application, speak, press it again, and the\n"
         "recognised text is inserted where you were typing.\n"
         "\n"
         "  --minimized      start hidden in the tray (as the start-at-login entry does)\n"
         "  --enroll [NAME]  join this device to the built-in workspace server\n"
         "                   (http://127.0.0.1:8765) as NAME (default: the name of your\n"
         "                   account) and keep its credential in the desktop's keyring,\n"
         "                   where Murla reads it; the server is started for it when\n"
         "                   it is not running\n"
         "  --toggle         start or end dictation in the running Murla, as a tap of\n"
         "                   the trigger key does, and exit (status 1 when Murla is\n"
         "                   not running); on Wayland, bind it to a desktop shortcut\n"
         "  -h, --help       print this help and exit\n"
         "  -V, --version    print the version and exit\n"
         "\n"
         "Starting Murla while it runs brings its main window forward. Murla's diagnostic\n"
         "log is ~/.local/share/com.murla.desktop/logs/murla.log.\n";
}

std::string version_line() { return "Murla " + std::string(kAppVersion); }

}  // namespace murla::command_line
