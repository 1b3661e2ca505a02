#include "main/command_bridge.h"

#include <exception>
#include <utility>

#include "base/logging.h"
#include "commands/meeting_audio.h"
#include "context/context_detector.h"
#include "keyboard/trigger_delivery_state.h"
#include "keyboard/voice_trigger_manager.h"
#include "platform/app.h"
#include "storage/storage.h"
#include "window/window_state.h"

namespace murla::command_bridge {
namespace {

using command_table::CommandCall;
using command_table::CommandOutcome;
using command_table::CommandRow;
using command_table::Injected;
using command_table::InjectedStates;

constexpr std::string_view kTarget = "murla::command_bridge";

template <class T>
bool take_state(platform::App& app, InjectedStates& states) {
  auto& registry = app.states();
  if (!registry.contains<T>()) return false;
  states[static_cast<std::size_t>(command_table::InjectedKindOf<T>::value)] = registry.shared<T>();
  return true;
}

bool take_state(platform::App& app, Injected kind, InjectedStates& states) {
  switch (kind) {
    case Injected::App: return true;  // always there: it is the caller's handle
    case Injected::Storage: return take_state<storage::Storage>(app, states);
    case Injected::MeetingAudioManager: return take_state<commands::meeting_audio::MeetingAudioManager>(app, states);
    case Injected::TriggerManager: return take_state<keyboard::VoiceTriggerManager>(app, states);
    case Injected::Delivery: return take_state<keyboard::TriggerDeliveryState>(app, states);
    case Injected::WindowState: return take_state<window::WindowState>(app, states);
    case Injected::Detector: return take_state<context::ContextDetector>(app, states);
  }
  return false;
}

// Runs the operation; an exception that escapes it is a defect of the
// operation, answered with its message rather than taking the process down.
CommandOutcome run_operation(const CommandRow& row, CommandCall& call) {
  try {
    return row.operation(call);
  } catch (const std::exception& error) {
    log::error(kTarget, "command {} failed with an exception: {}", row.name, error.what());
    return make_error(std::string("internal error in command ") + std::string(row.name) + ": " + error.what());
  }
}

}  // namespace

void run_command(platform::App& app, const CommandRow& row, const platform::CommandRequest& request,
                 const platform::Responder& responder) {
  auto args = command_args::read_arguments(row.name, row.args.view(), request.args);
  if (!args) {
    responder.reject(args.error().text);
    return;
  }
  InjectedStates states;
  for (const Injected kind : row.injected) {
    if (!take_state(app, kind, states)) {
      responder.reject(command_table::state_not_managed_text(command_table::injected_parameter(kind), row.name));
      return;
    }
  }
  if (!row.available()) {
    responder.reject(command_table::not_available_text(row.name));
    return;
  }
  CommandCall call(app, row, std::move(args).value(), std::move(states), responder);
  CommandOutcome outcome = run_operation(row, call);
  if (auto* value = std::get_if<Json>(&outcome)) {
    responder.resolve(std::move(*value));
  } else if (auto* error = std::get_if<Error>(&outcome)) {
    responder.reject(std::move(error->text));
  }
  // NoReply: the operation answers later through its copy of the responder,
  // or the request is never answered (the process is restarting).
}

CommandBridge::CommandBridge(std::span<const CommandRow> table, PoolSizes sizes)
    : table_(table),
      task_pool_("murla-task", sizes.task),
      network_pool_("murla-net", sizes.network),
      blocking_file_pool_("murla-file", sizes.blocking_file) {}

CommandBridge::~CommandBridge() { shutdown(); }

TaskPool& CommandBridge::pool_for(command_table::Runs runs) {
  switch (runs) {
    case command_table::Runs::NetworkTask: return network_pool_;
    case command_table::Runs::BlockingFileTask: return blocking_file_pool_;
    default: return task_pool_;
  }
}

void CommandBridge::handle(platform::App& app, platform::CommandRequest request, platform::Responder responder) {
  const CommandRow* row = command_table::find_command(table_, request.command);
  if (row == nullptr) {
    responder.reject(command_table::not_found_text(request.command));
    return;
  }
  if (stopped_) return;  // the responder answers "command ended without a reply"

  if (command_table::is_task(row->runs)) {
    // The task owns the request; `row` points into the table, which outlives
    // the pools. A pool that has been shut down drops the task unrun.
    (void)pool_for(row->runs).submit(
        [&app, row, request = std::move(request), responder = std::move(responder)] {
          run_command(app, *row, request, responder);
        });
    return;
  }

  waiting_.push_back(Waiting{&app, row, std::move(request), std::move(responder)});
  if (running_) return;  // the command running further up this thread's stack runs it when it returns

  struct Running {
    CommandBridge& bridge;
    explicit Running(CommandBridge& b) : bridge(b) { bridge.running_ = true; }
    // Also when an operation throws past run_command: the line must not stay
    // blocked behind a request that is gone.
    ~Running() {
      bridge.running_ = false;
      // After a shutdown the rest is dropped; each responder answers for itself.
      if (bridge.stopped_) bridge.waiting_.clear();
    }
  } running(*this);
  while (!waiting_.empty() && !stopped_) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    run_command(*next.app, *next.row, next.request, next.responder);
  }
}

void CommandBridge::shutdown() {
  stopped_ = true;
  task_pool_.shutdown();
  network_pool_.shutdown();
  blocking_file_pool_.shutdown();
}

}  // namespace murla::command_bridge
