#include "main/command_bridge.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/logging.h"

namespace murla::command_bridge {
namespace {

using bridge::CallStates;
using bridge::CommandCall;
using bridge::CommandOutcome;
using bridge::CommandRow;

constexpr std::string_view kTarget = "murla::command_bridge";

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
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
  run_command(app, row, request, responder, std::nullopt);
}

void run_command(platform::App& app, const CommandRow& row, const platform::CommandRequest& request,
                 const platform::Responder& responder, std::optional<std::chrono::steady_clock::time_point> queued) {
  // At debug level every command says how long it ran (and, for a task, how
  // long it waited for its worker): the benchmarks split the road from the
  // trigger to the inserted text with these lines.
  const bool timed = log::enabled(log::Level::Debug, kTarget);
  const Clock::time_point began = timed ? Clock::now() : Clock::time_point{};
  auto args = bridge::read_arguments(row.name, row.args.view(), request.args);
  if (!args) {
    responder.reject(args.error().text);
    return;
  }
  CallStates states;
  for (std::size_t i = 0; i < row.states.size(); ++i) {
    const bridge::StateTag& tag = row.states[i];
    states[i] = tag.take(app);
    if (states[i] == nullptr) {
      responder.reject(bridge::state_not_managed_text(tag.parameter, row.name));
      return;
    }
  }
  if (!row.available()) {
    responder.reject(bridge::not_available_text(row.name));
    return;
  }
  CommandCall call(app, row, std::move(args).value(), std::move(states), responder);
  CommandOutcome outcome = run_operation(row, call);
  if (timed) {
    const Clock::time_point ended = Clock::now();
    if (queued) {
      log::debug(kTarget, "command {} ({}) ran {:.2f} ms after {:.2f} ms in its pool", row.name,
                 bridge::runs_name(row.runs), ms_between(began, ended), ms_between(*queued, began));
    } else {
      log::debug(kTarget, "command {} ({}) ran {:.2f} ms", row.name, bridge::runs_name(row.runs),
                 ms_between(began, ended));
    }
  }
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
      blocking_file_pool_("murla-file", sizes.blocking_file),
      durable_writer_("murla-durable", 1) {}

CommandBridge::~CommandBridge() { shutdown(); }

TaskPool& CommandBridge::pool_for(bridge::Runs runs) {
  switch (runs) {
    case bridge::Runs::NetworkTask: return network_pool_;
    case bridge::Runs::BlockingFileTask: return blocking_file_pool_;
    case bridge::Runs::DurableWrite: return durable_writer_;
    default: return task_pool_;
  }
}

void CommandBridge::handle(platform::App& app, platform::CommandRequest request, platform::Responder responder) {
  const CommandRow* row = bridge::find_command(table_, request.command);
  if (row == nullptr) {
    responder.reject(bridge::not_found_text(request.command));
    return;
  }
  if (stopped_) return;  // the responder answers "command ended without a reply"

  if (bridge::is_task(row->runs)) {
    // The task owns the request; `row` points into the table, which outlives
    // the pools. A pool that has been shut down drops the task unrun.
    (void)pool_for(row->runs).submit(
        [&app, row, queued = Clock::now(), request = std::move(request), responder = std::move(responder)] {
          run_command(app, *row, request, responder, queued);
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
  durable_writer_.shutdown();
}

}  // namespace murla::command_bridge
