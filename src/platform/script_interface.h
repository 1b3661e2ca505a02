#pragma once
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace murla::platform {

// The script every page of the app gets at document start. It defines
// window.__MURLA__ = {invoke(command, args), listen(event, callback) -> unlisten,
// emit(event, payload), windowLabel}. invoke posts {command, args} to the
// native message handler "murla" and settles with the reply envelope: the
// value, or a rejection with the plain error text. A command that the web
// process extension's window.__MURLA_NULL_ANSWERS__(command) says would answer
// null is answered with null at once, without a message.
std::string script_interface_source(std::string_view window_label);

// One message a page's invoke posts: {"command": name, "args": value}.
struct ScriptMessage {
  std::string command;
  Json args = Json::object();  // an object when the message has no "args"
};

// Reads a page's message. Text that is not such a message is refused with
// "malformed command message"; one nested deeper than kMaxJsonDepth with
// "malformed command message: JSON nested deeper than 128 levels", before
// anything deeper is built.
Result<ScriptMessage> parse_script_message(std::string_view text);

// The body of the function that hands one event to a page's listeners,
// called with two arguments: `event`, its name, and `payload`, the JSON text
// of its payload. The text is the same for every event, so a page's engine
// compiles it once; a script holding each payload would be compiled anew
// for every event (the overlay's level updates bring thirty a second).
inline constexpr std::string_view kEventDispatchFunction =
    "window.__MURLA_IPC__ && window.__MURLA_IPC__.dispatch(event, JSON.parse(payload));";

// Name of the native message handler the script posts to.
inline constexpr const char* kScriptMessageHandler = "murla";

}  // namespace murla::platform
