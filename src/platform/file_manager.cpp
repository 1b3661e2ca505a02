/*
 * Asks the desktop's file manager over the session bus to show a file, handing it the path as a
 * file URI and waiting for the reply.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/glib/g_object_ptr.h"

namespace murla::platform {
namespace {

constexpr int kCallTimeoutMs = 3000;

}  // namespace

Status show_item_in_file_manager(const std::filesystem::path& file) {
  glib::GErrorPtr error;
  const glib::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::ErrorOut(error)));
  if (!bus) return make_error(glib::message_or(error, "no session bus"));

  const glib::GObjectPtr<GFile> gfile(g_file_new_for_path(file.c_str()));
  const glib::GCharPtr uri(g_file_get_uri(gfile.get()));
  const char* uris[] = {uri.get(), nullptr};
  // The ^as format copies the strings up to the null entry that ends uris. The variant is floating
  // and the call takes it over, so it is not freed here.
  GVariant* parameters = g_variant_new("(^ass)", uris, "");
  const glib::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, glib::ErrorOut(error)));
  if (!reply) return make_error(glib::message_or(error, "ShowItems failed"));
  return {};
}

}  // namespace murla::platform
