#include "main/command_handler.h"

#include <memory>

#include "main/command_bridge.h"
#include "main/command_table.h"
#include "platform/app.h"

namespace murla::command_handler {
namespace {

command_bridge::CommandBridge& bridge_for(platform::App& app) {
  auto& registry = app.states();
  // Requests arrive on the main thread only, so nothing can come between the
  // look-up and the registration.
  if (!registry.contains<command_bridge::CommandBridge>()) {
    auto bridge = std::make_shared<command_bridge::CommandBridge>(command_table::command_table());
    registry.manage(bridge);
    // The pools are joined once the loop has ended: a task may be waiting
    // for the main thread (a dialog) while the exit hooks run there.
    app.add_teardown_hook([weak = std::weak_ptr<command_bridge::CommandBridge>(bridge)] {
      if (auto alive = weak.lock()) alive->shutdown();
    });
  }
  return registry.get<command_bridge::CommandBridge>();
}

}  // namespace

void handle(platform::App& app, platform::CommandRequest request, platform::Responder responder) {
  bridge_for(app).handle(app, std::move(request), std::move(responder));
}

}  // namespace murla::command_handler
