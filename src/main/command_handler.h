#pragma once
// Dispatches the application's own commands from the pages.

#include "platform/command.h"

namespace murla::command_handler {

// The application's command handler, registered with the framework at
// start-up and called on the main thread. The first request creates the
// application's command bridge over the full command table (kept in the
// application's state registry, so it lives as long as the application) and
// arranges for its worker pools to be joined when the application exits.
void handle(platform::App& app, platform::CommandRequest request, platform::Responder responder);

}  // namespace murla::command_handler
