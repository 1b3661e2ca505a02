#pragma once
// Handles that must be released on the main thread.
//
// The web engine's objects (a script message's reply, the script context its
// answer is built in) belong to the main thread: their last release runs
// their finalization, which touches the engine's state and is not safe on
// any other thread. A command's reply sender, though, is copied into work
// that ends on a worker thread, and the last copy can go there. These
// handles are released where their holder goes when that is the main
// thread, and otherwise handed to the main loop to release. Once the loop has
// ended they are left unreleased: the process is ending, and a release on
// the wrong thread could crash it on its way out.

#include <memory>
#include <tuple>
#include <utility>

#include "platform/gtk/main_loop_gate.h"

namespace murla::platform::gtk {

template <class... Handles>
class MainThreadHandles {
 public:
  explicit MainThreadHandles(std::shared_ptr<MainLoopGate> gate, Handles... handles)
      : gate_(std::move(gate)), handles_(std::make_unique<std::tuple<Handles...>>(std::move(handles)...)) {}

  MainThreadHandles(const MainThreadHandles&) = delete;
  MainThreadHandles& operator=(const MainThreadHandles&) = delete;

  ~MainThreadHandles() {
    if (!handles_ || gate_->on_main_thread()) return;
    // Owned by the posted task; a task that is refused, or never runs
    // because the loop ends first, leaves them unreleased.
    auto* handles = handles_.release();
    (void)gate_->post([handles] { std::unique_ptr<std::tuple<Handles...>> release(handles); });
  }

  // The handles, for use on the main thread.
  std::tuple<Handles...>& get() { return *handles_; }

  // Releases them now (main thread only).
  void reset() { handles_.reset(); }

  bool empty() const { return !handles_; }

 private:
  std::shared_ptr<MainLoopGate> gate_;
  std::unique_ptr<std::tuple<Handles...>> handles_;
};

}  // namespace murla::platform::gtk
