#pragma once
// The application's commands as rows of data: each row names the command,
// where it runs, its arguments in the order they are read, the shared states
// it is handed and its operation. Argument reading, argument errors and
// dispatch all come from the row, so a command is added in one place: its
// operation in its group's file and its row in the table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/args.h"
#include "platform/command.h"
#include "platform/state_registry.h"

namespace murla::platform {
class App;
}

namespace murla::bridge {

// Where a command runs. Main: in the request handler on the main thread, one
// at a time. The task kinds run on worker pools of their own, so that a slow
// network request never holds up overlay work and long file work never holds
// up either. DurableWrite: the one writer thread, which runs the journal and
// history writes one after another in the order they arrived; each waits for
// its commit to reach the disk there, while the main thread goes on
// answering other commands and events.
enum class Runs : std::uint8_t {
  Main,
  Task,              // short work that must not wait for the main thread (overlay)
  NetworkTask,       // waits on the workspace backend
  BlockingFileTask,  // long file work behind a save dialog (exports)
  DurableWrite,      // a durable write of the store, in arrival order
};

constexpr bool is_task(Runs runs) { return runs != Runs::Main; }

// The pool's name as the command contract writes it: "main", "task",
// "network", "blocking_file", "durable_write".
std::string_view runs_name(Runs runs);

// One address per type, the identity by which a row's states are matched.
template <class T>
inline constexpr char kTypeKey = 0;

// A shared state that an operation is handed: the type's identity, the
// operation's parameter name as the state-not-managed text names it
// ("storage", "manager", ...), what it is as command listings write it
// ("store", "trigger-key manager", ...) and how it is taken for one call
// (null when the application has not registered it).
struct StateTag {
  const void* type = nullptr;
  std::string_view parameter;
  std::string_view description;
  std::shared_ptr<void> (*take)(platform::App& app) = nullptr;
};

// The application's state registry.
const platform::StateRegistry& registry_of(platform::App& app);

template <class T>
std::shared_ptr<void> take_registered(platform::App& app);

// The tag of the object of type T in the application's state registry.
template <class T>
constexpr StateTag state(std::string_view parameter, std::string_view description) {
  return {&kTypeKey<T>, parameter, description, &take_registered<T>};
}

// The application handle itself: always there.
std::shared_ptr<void> take_app(platform::App& app);
inline constexpr StateTag kAppState{&kTypeKey<platform::App>, "app", "application handle", &take_app};

inline constexpr std::size_t kMaxStates = 4;
using StateList = FixedList<StateTag, kMaxStates>;

// An operation's answer: a JSON value, an error text, or no answer at all
// (the operation keeps the responder to answer later, or the process ends).
struct NoReply {};
using CommandOutcome = std::variant<Json, Error, NoReply>;

class CommandCall;
using Operation = CommandOutcome (*)(CommandCall& call);

struct CommandRow {
  std::string_view name;
  Runs runs = Runs::Main;
  ArgList args;
  StateList states;
  // Every row of the application's table has one (its test checks it); a
  // row without one would still check its arguments and states, then answer
  // "command_not_available: {name}".
  Operation operation = nullptr;

  constexpr bool available() const { return operation != nullptr; }
};

// The row named exactly `name` (byte for byte), or null.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

std::string not_found_text(std::string_view name);
std::string not_available_text(std::string_view name);
std::string state_not_managed_text(std::string_view parameter, std::string_view name);

// The states of one call, in the order of the row's states, each a shared
// reference to the registered object.
using CallStates = std::array<std::shared_ptr<void>, kMaxStates>;

// One request on its way into an operation: the arguments as read (in the
// order of the row) and the states taken. Asking for a key or a state that
// the row does not declare is a mistake in the table and stops the process
// with a message naming both.
class CommandCall {
 public:
  CommandCall(platform::App& app, const CommandRow& row, std::vector<ArgValue> args, CallStates states,
              platform::Responder responder);

  platform::App& app() const { return app_; }
  const CommandRow& row() const { return row_; }
  std::string_view name() const { return row_.name; }

  const std::string& text(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // A JSON argument or a record.
  const Json& json(std::string_view key) const;
  // Whether an optional argument was given (neither absent nor null).
  bool given(std::string_view key) const;
  // An optional u32 argument: nullopt when not given.
  std::optional<std::uint32_t> optional_u32(std::string_view key) const;
  // An optional JSON argument: null when not given.
  Json json_or_null(std::string_view key) const;

  // The row's state of type T, found by its type.
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_pointer(&kTypeKey<T>, T::kStateTypeName));
  }

  // For an operation that answers later: keep a copy and return NoReply.
  const platform::Responder& responder() const { return responder_; }

 private:
  const ArgValue& value(std::string_view key, ArgType type) const;
  void* state_pointer(const void* type, std::string_view type_name) const;

  platform::App& app_;
  const CommandRow& row_;
  std::vector<ArgValue> args_;
  CallStates states_;
  platform::Responder responder_;
};

// Outcomes from the results that command groups return.
CommandOutcome status_outcome(const Status& status);
CommandOutcome text_outcome(Result<std::string> result);
// A path, or null when the user cancelled.
CommandOutcome optional_text_outcome(Result<std::optional<std::string>> result);

template <class T>
std::shared_ptr<void> take_registered(platform::App& app) {
  const platform::StateRegistry& registry = registry_of(app);
  if (!registry.contains<T>()) return nullptr;
  return registry.shared<T>();
}

}  // namespace murla::bridge
