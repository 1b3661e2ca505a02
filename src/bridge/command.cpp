#include "bridge/command.h"

#include <fmt/format.h>

#include "base/fatal.h"
#include "platform/app.h"

namespace murla::bridge {
namespace {

[[noreturn]] void table_mistake(const CommandRow& row, std::string_view what) {
  fatal(fmt::format("command table: the operation of {} asks for {}, which its row does not declare", row.name, what));
}

}  // namespace

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string not_available_text(std::string_view name) { return fmt::format("command_not_available: {}", name); }

std::string state_not_managed_text(std::string_view parameter, std::string_view name) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      parameter, name);
}

CommandCall::CommandCall(platform::App& app, const CommandRow& row, std::vector<ArgValue> args, CallStates states,
                         platform::Responder responder)
    : app_(app), row_(row), args_(std::move(args)), states_(std::move(states)), responder_(std::move(responder)) {}

const ArgValue& CommandCall::value(std::string_view key, ArgType type) const {
  for (std::size_t i = 0; i < row_.args.size() && i < args_.size(); ++i) {
    const ArgDecl& arg = row_.args[i];
    if (arg.key != key) continue;
    if (arg.type != type) {
      table_mistake(row_, fmt::format("`{}` as {} (declared {})", key, arg_type_name(type), arg_type_name(arg.type)));
    }
    return args_[i];
  }
  table_mistake(row_, fmt::format("the argument `{}`", key));
}

namespace {

// An optional argument that was not given has no value to hand out.
template <class T>
const T& required(const CommandRow& row, std::string_view key, const ArgValue& value) {
  if (const T* v = std::get_if<T>(&value)) return *v;
  table_mistake(row, fmt::format("the value of the optional argument `{}` without checking given()", key));
}

}  // namespace

const std::string& CommandCall::text(std::string_view key) const {
  return required<std::string>(row_, key, value(key, ArgType::Text));
}

std::int64_t CommandCall::i64(std::string_view key) const {
  return required<std::int64_t>(row_, key, value(key, ArgType::I64));
}

std::uint64_t CommandCall::u64(std::string_view key) const {
  return required<std::uint64_t>(row_, key, value(key, ArgType::U64));
}

std::uint32_t CommandCall::u32(std::string_view key) const {
  // The reader has already refused anything above 4294967295.
  return static_cast<std::uint32_t>(required<std::uint64_t>(row_, key, value(key, ArgType::U32)));
}

bool CommandCall::boolean(std::string_view key) const { return required<bool>(row_, key, value(key, ArgType::Bool)); }

const Json& CommandCall::json(std::string_view key) const {
  for (std::size_t i = 0; i < row_.args.size() && i < args_.size(); ++i) {
    const ArgDecl& arg = row_.args[i];
    if (arg.key != key) continue;
    if (arg.type != ArgType::Json && arg.type != ArgType::Record) {
      table_mistake(row_, fmt::format("`{}` as JSON (declared {})", key, arg_type_name(arg.type)));
    }
    return required<Json>(row_, key, args_[i]);
  }
  table_mistake(row_, fmt::format("the argument `{}`", key));
}

bool CommandCall::given(std::string_view key) const {
  for (std::size_t i = 0; i < row_.args.size() && i < args_.size(); ++i) {
    if (row_.args[i].key == key) return !std::holds_alternative<std::monostate>(args_[i]);
  }
  table_mistake(row_, fmt::format("the argument `{}`", key));
}

std::optional<std::uint32_t> CommandCall::optional_u32(std::string_view key) const {
  if (!given(key)) return std::nullopt;
  return u32(key);
}

Json CommandCall::json_or_null(std::string_view key) const { return given(key) ? json(key) : Json(nullptr); }

void* CommandCall::state_pointer(const void* type, std::string_view type_name) const {
  for (std::size_t i = 0; i < row_.states.size(); ++i) {
    if (row_.states[i].type != type) continue;
    if (states_[i] == nullptr) break;
    return states_[i].get();
  }
  table_mistake(row_, fmt::format("the state `{}`", type_name));
}

std::shared_ptr<void> take_app(platform::App& app) {
  // Not owned: the handle outlives every call.
  return std::shared_ptr<void>(std::shared_ptr<void>(), &app);
}

const platform::StateRegistry& registry_of(platform::App& app) { return app.states(); }

std::string_view runs_name(Runs runs) {
  switch (runs) {
    case Runs::Main: return "main";
    case Runs::Task: return "task";
    case Runs::NetworkTask: return "network";
    case Runs::BlockingFileTask: return "blocking_file";
    case Runs::DurableWrite: return "durable_write";
  }
  return "main";
}

CommandOutcome status_outcome(const Status& status) {
  if (!status) return status.error();
  return Json(nullptr);
}

CommandOutcome text_outcome(Result<std::string> result) {
  if (!result) return result.take_error();
  return Json(std::move(result.value()));
}

CommandOutcome optional_text_outcome(Result<std::optional<std::string>> result) {
  if (!result) return result.take_error();
  if (!result.value()) return Json(nullptr);
  return Json(std::move(*result.value()));
}

}  // namespace murla::bridge
