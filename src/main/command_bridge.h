#pragma once
// The dispatcher of the application's own commands. Given a request it finds
// the command's row, and either runs it at once on the main thread or hands it
// to the worker pool of its kind; either way the request is answered once, by
// the operation's value or error text, by an argument error, or by a
// not-found text for a name that no row has.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "base/task_pool.h"
#include "bridge/command.h"
#include "platform/command.h"

namespace murla::command_bridge {

struct PoolSizes {
  std::size_t task = 2;           // overlay work
  std::size_t network = 4;        // requests to the workspace backend
  std::size_t blocking_file = 2;  // exports
  // The durable writes run on exactly one thread, in order: not a size.
};

// Reads the arguments of `row` from the request, takes the states it is
// handed from the application's state registry, runs its operation on the
// calling thread and answers. Argument errors, a missing state and a command
// whose operation has not landed are answered with their texts without
// running anything.
void run_command(platform::App& app, const bridge::CommandRow& row, const platform::CommandRequest& request,
                 const platform::Responder& responder);
// The same for a task that was handed to its pool at `queued`.
void run_command(platform::App& app, const bridge::CommandRow& row, const platform::CommandRequest& request,
                 const platform::Responder& responder, std::optional<std::chrono::steady_clock::time_point> queued);

class CommandBridge {
 public:
  static constexpr std::string_view kStateTypeName = "murla::command_bridge::CommandBridge";

  // `table` must outlive the bridge; the worker pools start here.
  explicit CommandBridge(std::span<const bridge::CommandRow> table, PoolSizes sizes = {});
  // Shuts down and joins the pools.
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Called by the framework on the main thread, one request at a time. A
  // synchronous command that arrives while another one is still running
  // (a modal dialog's nested main loop lets the pages send more) waits in
  // line and runs once the running one has returned, on this same thread.
  void handle(platform::App& app, platform::CommandRequest request, platform::Responder responder);

  // Called when the application exits: no request is taken any more, task
  // requests that have not started are dropped, running tasks are waited for
  // and the workers joined. A dropped request is answered by its responder's
  // own "command ended without a reply". Main thread only; tasks must never
  // wait for the main thread while it runs this.
  void shutdown();

  std::span<const bridge::CommandRow> table() const { return table_; }
  // Synchronous requests waiting behind the one that runs now.
  std::size_t waiting_requests() const { return waiting_.size(); }

 private:
  struct Waiting {
    platform::App* app;
    const bridge::CommandRow* row;
    platform::CommandRequest request;
    platform::Responder responder;
  };

  TaskPool& pool_for(bridge::Runs runs);

  std::span<const bridge::CommandRow> table_;
  TaskPool task_pool_;
  TaskPool network_pool_;
  TaskPool blocking_file_pool_;
  TaskPool durable_writer_;
  // Main thread only.
  std::deque<Waiting> waiting_;
  bool running_ = false;
  bool stopped_ = false;
};

}  // namespace murla::command_bridge
