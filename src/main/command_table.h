#pragma once
// The table of the application's own commands: one row per command with its
// name, where it runs, its arguments in the order they are read, the shared
// state it is handed and its operation. Argument reading, argument errors and
// dispatch all come from the row, so a command is added in one place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "main/command_args.h"
#include "platform/command.h"

namespace murla::storage {
class Storage;
}
namespace murla::commands::meeting_audio {
class MeetingAudioManager;
}
namespace murla::keyboard {
class VoiceTriggerManager;
class TriggerDeliveryState;
}  // namespace murla::keyboard
namespace murla::window {
class WindowState;
}
namespace murla::context {
class ContextDetector;
}

namespace murla::command_table {

using command_args::ArgList;
using command_args::ArgDecl;
using command_args::ArgType;
using command_args::ArgValue;

// Where a command runs. Main: in the request handler on the main thread, one
// at a time. The task kinds run on worker pools of their own, so that a slow
// network request never holds up overlay work and long file work never holds
// up either.
enum class Runs : std::uint8_t {
  Main,
  Task,              // short work that must not wait for the main thread (overlay)
  NetworkTask,       // waits on the workspace backend
  BlockingFileTask,  // long file work behind a save dialog (exports)
};

constexpr bool is_task(Runs runs) { return runs != Runs::Main; }

// What the bridge hands an operation besides its arguments. Every state but
// the application handle is looked up in the application's state registry.
enum class Injected : std::uint8_t {
  App,
  Storage,
  MeetingAudioManager,
  TriggerManager,
  Delivery,
  WindowState,
  Detector,
};
inline constexpr std::size_t kInjectedKinds = 7;

// The operation's parameter name ("app", "storage", "manager", "delivery",
// "windowState", "detector"), as the state-not-managed text names it.
std::string_view injected_parameter(Injected injected);
// What it is, as command listings write it ("application handle", "store", ...).
std::string_view injected_description(Injected injected);

using InjectedList = command_args::FixedList<Injected, 4>;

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
  InjectedList injected;
  // Null while the subsystem that does the command's work has not landed:
  // the arguments and states are still checked, then the request is answered
  // with "command_not_available: {name}".
  Operation operation = nullptr;

  constexpr bool available() const { return operation != nullptr; }
};

// All 96 commands of the application.
std::span<const CommandRow> command_table();

// The row named exactly `name` (byte for byte), or null.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

// The names of the commands whose operation has not landed yet, in table order.
std::vector<std::string_view> placeholder_commands(std::span<const CommandRow> table);

std::string not_found_text(std::string_view name);
std::string not_available_text(std::string_view name);
std::string state_not_managed_text(std::string_view parameter, std::string_view name);

// The injected states of one call, each a shared reference to the registered
// object (null when the row does not take it).
using InjectedStates = std::array<std::shared_ptr<void>, kInjectedKinds>;

template <class T>
struct InjectedKindOf;
template <>
struct InjectedKindOf<storage::Storage> {
  static constexpr Injected value = Injected::Storage;
};
template <>
struct InjectedKindOf<commands::meeting_audio::MeetingAudioManager> {
  static constexpr Injected value = Injected::MeetingAudioManager;
};
template <>
struct InjectedKindOf<keyboard::VoiceTriggerManager> {
  static constexpr Injected value = Injected::TriggerManager;
};
template <>
struct InjectedKindOf<keyboard::TriggerDeliveryState> {
  static constexpr Injected value = Injected::Delivery;
};
template <>
struct InjectedKindOf<window::WindowState> {
  static constexpr Injected value = Injected::WindowState;
};
template <>
struct InjectedKindOf<context::ContextDetector> {
  static constexpr Injected value = Injected::Detector;
};

// One request on its way into an operation: the arguments as read (in the
// order of the row) and the injected states. Asking for a key or a state
// that the row does not declare is a mistake in the table and stops the
// process with a message naming both.
class CommandCall {
 public:
  CommandCall(platform::App& app, const CommandRow& row, std::vector<ArgValue> args, InjectedStates states,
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

  template <class T>
  T& state() const {
    return *static_cast<T*>(state_pointer(InjectedKindOf<T>::value));
  }

  // For an operation that answers later: keep a copy and return NoReply.
  const platform::Responder& responder() const { return responder_; }

 private:
  const ArgValue& value(std::string_view key, ArgType type) const;
  void* state_pointer(Injected kind) const;

  platform::App& app_;
  const CommandRow& row_;
  std::vector<ArgValue> args_;
  InjectedStates states_;
  platform::Responder responder_;
};

}  // namespace murla::command_table
