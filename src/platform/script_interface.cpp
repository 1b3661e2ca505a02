/*
 * Builds the JavaScript bridge through which a page calls native commands, and reads the messages
 * that bridge posts. A call leaves the script's invoke as JSON text, which parse_script_message
 * turns into a command and its arguments, and the reply comes back as an envelope that settles the
 * promise. Events travel the other way, through dispatch to the callbacks that listen stored.
 */
#include "platform/script_interface.h"

namespace murla::platform {
namespace {

// The first test makes a second run in the same window return before it defines anything again.
// Both properties are neither writable nor configurable, so later page code cannot replace them.
// dispatch walks a copy of the callbacks, so one that listens or unlistens meanwhile does not
// disturb the loop, and one that throws is logged while the rest still run.
constexpr std::string_view kSource = R"JS((() => {
  "use strict";
  if (window.__MURLA__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.murla : undefined;
  const listeners = new Map();
  let nextListenerId = 1;

  function invoke(command, args) {
    if (typeof command !== "string") return Promise.reject("command name must be a string");
    if (!channel) return Promise.reject("the native bridge is not available");
    // A command that would answer null and change nothing now is answered
    // here, in the page's own web process, when Murla's web process
    // extension says so (the overlay's trigger poll while no toggle waits).
    const answersNull = window.__MURLA_NULL_ANSWERS__;
    if (typeof answersNull === "function" && answersNull(command)) return Promise.resolve(null);
    let message;
    try {
      // Lone surrogates (text cut inside a character) become U+FFFD, so
      // the native JSON reader always gets well-formed text.
      message = JSON.stringify({ command, args: args === undefined ? {} : args }, (key, value) =>
        typeof value === "string" && typeof value.toWellFormed === "function" ? value.toWellFormed() : value);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(message).then((reply) => {
      const envelope = JSON.parse(reply);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  }

  function listen(event, callback) {
    const id = nextListenerId++;
    let byId = listeners.get(event);
    if (!byId) {
      byId = new Map();
      listeners.set(event, byId);
    }
    byId.set(id, callback);
    return () => {
      const current = listeners.get(event);
      if (current) current.delete(id);
    };
  }

  function dispatch(event, payload) {
    const byId = listeners.get(event);
    if (!byId) return;
    for (const callback of Array.from(byId.values())) {
      try {
        callback({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__MURLA__", {
    value: Object.freeze({
      invoke,
      listen,
      emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
      windowLabel: __LABEL__,
    }),
  });
  Object.defineProperty(window, "__MURLA_IPC__", { value: Object.freeze({ dispatch }) });
})();
)JS";

}  // namespace

std::string script_interface_source(std::string_view window_label) {
  std::string source(kSource);
  // The label goes in as a JSON string, so main becomes windowLabel: "main" and a quote inside a
  // label cannot end the literal early. The 9 below is the length of __LABEL__.
  const std::string label = compact_json(Json(std::string(window_label)));
  const auto at = source.find("__LABEL__");
  source.replace(at, 9, label);
  return source;
}

Result<ScriptMessage> parse_script_message(std::string_view text) {
  constexpr std::string_view kMalformed = "malformed command message";
  auto parsed = read_json_text(text);
  if (!parsed) {
    if (parsed.error() == JsonTextError::TooDeep)
      return make_error(std::string(kMalformed) + ": " + json_too_deep_text());
    return make_error(std::string(kMalformed));
  }
  Json& message = parsed.value();
  if (!message.is_object()) return make_error(std::string(kMalformed));
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return make_error(std::string(kMalformed));
  ScriptMessage read{command->get<std::string>()};
  // Present arguments replace the default whatever their type, even null. Moving them out is fine
  // because the parsed message is not used afterwards.
  if (const auto args = message.find("args"); args != message.end()) read.args = std::move(*args);
  return read;
}

}  // namespace murla::platform
