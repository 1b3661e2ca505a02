/*
 * Reads and writes one custom shortcut entry in GNOME's settings through GSettings. Both
 * directions begin with open_settings, which checks that the two schemas exist before creating
 * settings objects. Reading requires the entry's path to be in the list; writing fills in the
 * entry first, then adds the path if it is absent, and finally flushes the changes.
 */
#include "platform/gnome_shortcut.h"

#include <gio/gio.h>

#include <memory>

#include "platform/glib/g_object_ptr.h"

namespace murla::platform::gnome {
namespace {

constexpr const char* kListSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kEntrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kListKey = "custom-keybindings";

using SchemaPtr = std::unique_ptr<GSettingsSchema, glib::ReleaseWith<g_settings_schema_unref>>;
using StrvPtr = std::unique_ptr<gchar*, glib::ReleaseWith<g_strfreev>>;

// Looking the schema up first matters because GLib aborts the program when settings are created by
// the name of a schema that is not installed. TRUE extends the search to parent schema sources.
SchemaPtr lookup(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  return SchemaPtr(g_settings_schema_source_lookup(source, id, TRUE));
}

// The list's settings and the entry's, at Murla's path; null when a schema is missing.
struct Settings {
  glib::GObjectPtr<GSettings> list;
  glib::GObjectPtr<GSettings> entry;
};

std::optional<Settings> open_settings() {
  const SchemaPtr list = lookup(kListSchema);
  const SchemaPtr entry = lookup(kEntrySchema);
  if (!list || !entry) return std::nullopt;
  // The entry's schema is relocatable and has no path of its own, so one must be given; the list's
  // schema gets null and uses its fixed path.
  const std::string path(kMurlaShortcutPath);
  return Settings{glib::adopt(g_settings_new_full(list.get(), nullptr, nullptr)),
                  glib::adopt(g_settings_new_full(entry.get(), nullptr, path.c_str()))};
}

// Compares the full path, trailing slash included, as that is the form write_murla_shortcut
// stores.
bool listed(GSettings* list) {
  const StrvPtr paths(g_settings_get_strv(list, kListKey));
  for (gchar** p = paths.get(); p != nullptr && *p != nullptr; ++p) {
    if (kMurlaShortcutPath == *p) return true;
  }
  return false;
}

std::string text_of(GSettings* settings, const char* key) {
  const glib::GCharPtr value(g_settings_get_string(settings, key));
  return value ? value.get() : "";
}

Status refused(const char* key) { return make_error(std::string("无法写入 GNOME 的自定义快捷键：") + key); }

}  // namespace

bool custom_shortcuts_available() { return lookup(kListSchema) && lookup(kEntrySchema); }

std::optional<CustomShortcut> murla_shortcut() {
  const auto settings = open_settings();
  if (!settings || !listed(settings->list.get())) return std::nullopt;
  GSettings* entry = settings->entry.get();
  return CustomShortcut{text_of(entry, "name"), text_of(entry, "command"), text_of(entry, "binding")};
}

Status write_murla_shortcut(const CustomShortcut& shortcut) {
  const auto settings = open_settings();
  if (!settings) return make_error(std::string(kNoCustomShortcuts));
  GSettings* entry = settings->entry.get();
  // The entry first: gnome-settings-daemon grabs a listed entry's key as
  // soon as the list names it.
  const std::pair<const char*, const std::string*> values[] = {
      {"name", &shortcut.name}, {"command", &shortcut.command}, {"binding", &shortcut.binding}};
  // Stops at the first refused key and names it. Keys set before it are not rolled back, and the
  // list is left untouched.
  for (const auto& [key, value] : values) {
    if (!g_settings_set_string(entry, key, value->c_str())) return refused(key);
  }
  GSettings* list = settings->list.get();
  if (!listed(list)) {
    const StrvPtr paths(g_settings_get_strv(list, kListKey));
    // These pointers are borrowed from `paths` and `path`, so both must live until the list is
    // set. A list [A] becomes [A, Murla's path, null]; the null ends the array for GLib.
    std::vector<const gchar*> grown;
    for (gchar** p = paths.get(); p != nullptr && *p != nullptr; ++p) grown.push_back(*p);
    const std::string path(kMurlaShortcutPath);
    grown.push_back(path.c_str());
    grown.push_back(nullptr);
    if (!g_settings_set_strv(list, kListKey, grown.data())) return refused(kListKey);
  }
  // The backend writes on its own time; what was set reaches it now.
  g_settings_sync();
  return {};
}

// Quoting turns {"murla", "it's"} into 'murla' 'it'\''s'. An empty word becomes '', so it survives
// the split and `line` is non-empty after the first word, which keeps the separator test correct.
std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& word : argv) {
    const glib::GCharPtr quoted(g_shell_quote(word.c_str()));
    if (!line.empty()) line += ' ';
    line += quoted.get();
  }
  return line;
}

}  // namespace murla::platform::gnome
