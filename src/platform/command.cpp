/*
 * Wraps command outcomes in envelopes and holds each request to one reply: copies of a Responder
 * share one Slot, and the first answer to reach it goes out through `post`.
 */
#include "platform/command.h"

#include "base/logging.h"

namespace murla::platform {

Json success_envelope(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }

Json error_envelope(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }

struct Responder::Slot {
  Deliver deliver;
  std::function<void(std::function<void()>)> post;
  std::atomic<bool> answered{false};

  void answer(Json envelope) {
    // exchange reads and sets the flag in one step, so two threads answering at once cannot both
    // get past it.
    if (answered.exchange(true)) {
      log::debug("murla::platform", "a command reply was given twice; the second is dropped");
      return;
    }
    // The job carries its own copy of `deliver`, since the slot may be gone before the job runs,
    // as when the destructor posts it.
    post([deliver = deliver, envelope = std::move(envelope)]() mutable { deliver(std::move(envelope)); });
  }

  ~Slot() {
    if (!answered.load()) answer(error_envelope("command ended without a reply"));
  }
};

Responder::Responder(Deliver deliver, std::function<void(std::function<void()>)> post)
    : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
  slot_->post = std::move(post);
}

void Responder::resolve(Json value) const { slot_->answer(success_envelope(std::move(value))); }

void Responder::reject(std::string error) const { slot_->answer(error_envelope(std::move(error))); }

bool Responder::answered() const { return slot_->answered.load(); }

}  // namespace murla::platform
