#pragma once
// Commands from the pages: one request with its JSON arguments, and the one
// reply it gets. The reply travels to the page as an envelope
// {"ok":true,"value":...} or {"ok":false,"error":"text"}; the page's promise
// rejects with the plain error text.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"

namespace murla::platform {

class App;

struct CommandRequest {
  std::string command;
  Json args = Json::object();
  std::string window_label;  // the window whose page sent it
};

Json success_envelope(Json value);
Json error_envelope(std::string text);

// Answers one request exactly once. Copies share the answer: the first
// resolve or reject wins, later ones are ignored. The delivery function is
// called on the main thread. A request whose last copy is dropped unanswered
// is rejected, so no page promise waits forever.
class Responder {
 public:
  using Deliver = std::function<void(Json envelope)>;
  // `post` runs its argument on the main thread.
  Responder(Deliver deliver, std::function<void(std::function<void()>)> post);

  void resolve(Json value) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

using CommandHandler = std::function<void(App& app, CommandRequest request, Responder responder)>;

}  // namespace murla::platform
