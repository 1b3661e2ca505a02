#include "platform/gtk/main_thread_handles.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

// Built with AddressSanitizer, whose leak checker runs at the end: gcc says
// so with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define MURLA_LEAKS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MURLA_LEAKS_CHECKED 1
#endif
#endif
#if defined(MURLA_LEAKS_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/command.h"
#include "platform/glib/g_object_ptr.h"

namespace murla::platform::gtk {
namespace {

using namespace std::chrono_literals;
using glib::adopt;
using glib::GCharPtr;
using glib::GObjectPtr;
using glib::retain;
using ContextHandles = MainThreadHandles<GObjectPtr<JSCContext>>;

// Where a script context was finalized.
struct Finalized {
  std::atomic<bool> done{false};
  std::thread::id thread;
};

// A real script context that notes the thread of its finalization.
GObjectPtr<JSCContext> watched_context(Finalized& finalized) {
  auto context = adopt(jsc_context_new());
  g_object_weak_ref(
      G_OBJECT(context.get()),
      [](gpointer data, GObject*) {
        auto* f = static_cast<Finalized*>(data);
        f->thread = std::this_thread::get_id();
        f->done.store(true);
      },
      &finalized);
  return context;
}

// Runs the main context until `holds` is true, 10 s at most.
template <class Condition>
bool run_main_loop_until(Condition holds) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class MainThreadHandlesTest : public ::testing::Test {
 protected:
  std::shared_ptr<MainLoopGate> gate_ = std::make_shared<MainLoopGate>(std::this_thread::get_id());
  const std::thread::id main_ = std::this_thread::get_id();
};

TEST_F(MainThreadHandlesTest, LastCopyDroppedOnAWorkerIsReleasedOnTheMainThread) {
  Finalized finalized;
  auto handles = std::make_shared<ContextHandles>(gate_, watched_context(finalized));
  std::thread worker([handles = std::move(handles)]() mutable { handles.reset(); });
  worker.join();
  EXPECT_FALSE(finalized.done.load()) << "released on the worker";
  ASSERT_TRUE(run_main_loop_until([&] { return finalized.done.load(); })) << "waited 10 s for the release";
  EXPECT_EQ(finalized.thread, main_);
}

TEST_F(MainThreadHandlesTest, DroppedOnTheMainThreadIsReleasedAtOnce) {
  Finalized finalized;
  auto handles = std::make_unique<ContextHandles>(gate_, watched_context(finalized));
  handles.reset();
  EXPECT_TRUE(finalized.done.load());
  EXPECT_EQ(finalized.thread, main_);
}

// After the loop has ended nothing is released off the main thread: the
// reference stays (and is given back here by hand).
TEST_F(MainThreadHandlesTest, AfterTheLoopEndedNothingIsReleasedOnAWorker) {
  Finalized finalized;
  auto context = watched_context(finalized);
  JSCContext* raw = context.get();
  std::shared_ptr<ContextHandles> handles;
  {
#if defined(MURLA_LEAKS_CHECKED)
    // What a closed loop leaves unreleased is left on purpose.
    __lsan::ScopedDisabler left_on_purpose;
#endif
    handles = std::make_shared<ContextHandles>(gate_, retain(raw));
  }
  gate_->close();
  std::thread worker([handles = std::move(handles)]() mutable { handles.reset(); });
  worker.join();
  EXPECT_EQ(G_OBJECT(raw)->ref_count, 2u);
  g_object_unref(raw);
  context.reset();
  EXPECT_TRUE(finalized.done.load());
  EXPECT_EQ(finalized.thread, main_);
}

// The road of a command reply: the delivery holds the page's script context;
// a worker answers and drops its copy of the responder after the main
// thread has delivered the answer, so that its copy is the last.
TEST_F(MainThreadHandlesTest, ACommandAnsweredFromAWorkerReleasesItsContextOnTheMainThread) {
  Finalized finalized;
  std::string delivered;
  std::atomic<bool> answered{false};
  {
    auto handles = std::make_shared<ContextHandles>(gate_, watched_context(finalized));
    auto gate = gate_;
    Responder responder(
        [handles, &delivered, &answered](const Json& envelope) {
          auto& [context] = handles->get();
          auto value = adopt(jsc_value_new_string(context.get(), compact_json(envelope).c_str()));
          GCharPtr text(jsc_value_to_string(value.get()));
          delivered = text.get();
          answered.store(true);
        },
        [gate](std::function<void()> task) { (void)gate->post(std::move(task)); });
    handles.reset();
    std::thread worker([responder, &answered]() mutable {
      responder.resolve(Json("done"));
      while (!answered.load()) std::this_thread::sleep_for(1ms);
      responder = Responder([](const Json&) {}, [](const std::function<void()>&) {});
    });
    responder = Responder([](const Json&) {}, [](const std::function<void()>&) {});
    ASSERT_TRUE(run_main_loop_until([&] { return answered.load(); })) << "waited 10 s for the answer";
    worker.join();
  }
  EXPECT_EQ(delivered, R"({"ok":true,"value":"done"})");
  ASSERT_TRUE(run_main_loop_until([&] { return finalized.done.load(); })) << "waited 10 s for the release";
  EXPECT_EQ(finalized.thread, main_);
}

}  // namespace
}  // namespace murla::platform::gtk
