#pragma once
// The framework's own commands ("plugin:<service>|<operation>"), answered by
// the framework itself under the one permission grant of the configuration.
// Every other command name belongs to the application's command handler.

#include <string_view>
#include <vector>

#include "platform/command.h"

namespace murla::platform {

class App;
struct Capability;

bool is_framework_command(std::string_view command);

// Every framework command this build knows, in the order of its table: what
// the command contract writes for the pages.
std::vector<std::string_view> framework_command_names();

// Whether the grant lets a page of `window_label` call `command`. A page that
// is not one of the app's own is granted nothing.
bool framework_command_allowed(const Capability& capability, std::string_view command, std::string_view window_label,
                               bool app_page);

// Runs one framework command from a page (main thread).
void handle_framework_command(App& app, const CommandRequest& request, const Responder& responder, bool app_page);

}  // namespace murla::platform
