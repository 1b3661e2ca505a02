#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace murla::platform {
namespace {

template <class T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(char* text) const { g_free(text); }
};

constexpr int kCallTimeoutMs = 3000;

}  // namespace

Status show_item_in_file_manager(const std::filesystem::path& file) {
  GError* raw_error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref<GDBusConnection>> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!bus) return make_error(error ? error->message : "no session bus");

  std::unique_ptr<GFile, GObjectUnref<GFile>> gfile(g_file_new_for_path(file.c_str()));
  std::unique_ptr<char, GFree> uri(g_file_get_uri(gfile.get()));
  const char* uris[] = {uri.get(), nullptr};
  GVariant* parameters = g_variant_new("(^ass)", uris, "");
  raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_error);
  error.reset(raw_error);
  if (!reply) return make_error(error ? error->message : "ShowItems failed");
  g_variant_unref(reply);
  return {};
}

}  // namespace murla::platform
