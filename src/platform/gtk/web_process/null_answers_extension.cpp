// Murla's web process extension, loaded by WebKit into the web process of
// every view of the application's web context. It gives the application's
// pages one function, window.__MURLA_NULL_ANSWERS__(command), that says
// whether the command would now answer null (null_answers_page.h): the page's
// script interface then answers such a call itself, and the web process does
// not wake the application's process for it. That keeps the overlay's trigger
// poll, every 120 ms for the life of the process, inside the web process
// while no toggle waits.
//
// The page of answers comes from the application, read-only, in reply to
// one message at the start of the process; until it has come, and whenever
// anything here fails, the function says false and every call goes to the
// application as before.

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/glib/g_object_ptr.h"
#include "platform/gtk/null_answers_page.h"
#include "platform/origin.h"

namespace {

using murla::platform::gtk::NullAnswerPage;
namespace glib = murla::platform::glib;

constexpr const char* kFunctionName = "__MURLA_NULL_ANSWERS__";

// Mapped once for the life of the process; never unmapped.
const NullAnswerPage* answers_page = nullptr;

gboolean answers_null(const char* command, gpointer) {
  return answers_page != nullptr && command != nullptr && murla::platform::gtk::answers_null(*answers_page, command);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !murla::platform::is_app_origin(uri)) return;
  auto context = glib::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto global = glib::adopt(jsc_context_get_global_object(context.get()));
  auto function = glib::adopt(jsc_value_new_function(context.get(), kFunctionName, G_CALLBACK(&answers_null), nullptr,
                                                     nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_STRING));
  // Neither writable, enumerable nor configurable: a page cannot put another
  // function in its place.
  jsc_value_object_define_property_data(global.get(), kFunctionName, static_cast<JSCValuePropertyFlags>(0),
                                        function.get());
}

void on_answers_page(GObject* source, GAsyncResult* result, gpointer) {
  glib::GErrorPtr error;
  auto reply = glib::adopt(
      webkit_web_extension_send_message_to_context_finish(WEBKIT_WEB_EXTENSION(source), result, glib::ErrorOut(error)));
  if (!reply) return;
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply.get());
  if (fds == nullptr || g_unix_fd_list_get_length(fds) < 1) return;
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return;
  struct stat file {};
  void* mapped = MAP_FAILED;
  if (::fstat(fd, &file) == 0 && file.st_size >= static_cast<off_t>(sizeof(NullAnswerPage))) {
    mapped = ::mmap(nullptr, sizeof(NullAnswerPage), PROT_READ, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  if (mapped != MAP_FAILED) answers_page = static_cast<const NullAnswerPage*>(mapped);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                   nullptr);
  // The message is floating: the call takes it.
  webkit_web_extension_send_message_to_context(
      extension, webkit_user_message_new(murla::platform::gtk::kNullAnswerPageRequest, nullptr), nullptr,
      &on_answers_page, nullptr);
}
