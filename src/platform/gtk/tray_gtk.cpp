#include "platform/gtk/tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>
#include <filesystem>
#include <string>

#include "base/logging.h"
#include "platform/gtk/g_object_ptr.h"
#include "platform/gtk/pixbuf.h"

// GtkStatusIcon is the XEmbed tray icon; GTK marks it deprecated in favour
// of StatusNotifier, which is used whenever a host exists.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace murla::platform::gtk {
namespace {

constexpr std::string_view kTarget = "murla::platform";

bool status_notifier_host_present() {
  GErrorPtr error;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, ErrorOut(error)));
  if (!bus) return false;
  GVariantPtr reply(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, ErrorOut(error)));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned == TRUE;
}

class GtkTray final : public Tray {
 public:
  GtkTray(App& app, TrayConfig config) : app_(app), config_(std::move(config)) {}
  ~GtkTray() override {
    drop_menu();
    status_icon_.reset();
    indicator_.reset();
    if (!icon_folder_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(icon_folder_, ec);
    }
  }

  const std::string& id() const override { return config_.id; }

  Status set_tooltip(const std::string& tooltip) override {
    config_.tooltip = tooltip;
    if (status_icon_) gtk_status_icon_set_tooltip_text(status_icon_.get(), tooltip.c_str());
    if (indicator_) app_indicator_set_title(indicator_.get(), tooltip.c_str());
    return {};
  }

  Status set_label(const std::string& label) override {
    label_ = label;
    if (indicator_) app_indicator_set_label(indicator_.get(), label.c_str(), "录音中");
    return {};
  }
  const std::string& label() const override { return label_; }
  const std::vector<TrayMenuItem>& menu() const override { return config_.menu; }

  Status set_menu(std::vector<TrayMenuItem> menu) override {
    config_.menu = std::move(menu);
    rebuild_menu();
    return {};
  }

  Status start() {
    rebuild_menu();
    if (status_notifier_host_present()) {
      if (auto s = start_indicator(); s) return s;
      log::warn(kTarget, "StatusNotifier tray unavailable, using the XEmbed tray icon");
    }
    return start_status_icon();
  }

 private:
  // The menu is ours (ref-sunk): destroying it is not enough to free it.
  void drop_menu() {
    if (!menu_) return;
    gtk_widget_destroy(menu_.get());
    menu_.reset();
  }

  void rebuild_menu() {
    drop_menu();
    menu_ = adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const auto& item : config_.menu) {
      GtkWidget* widget =
          item.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      if (!item.is_separator()) {
        g_object_set_data_full(G_OBJECT(widget), "murla-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer data) {
                           auto* tray = static_cast<GtkTray*>(data);
                           const char* id =
                               static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "murla-item-id"));
                           if (id && tray->config_.on_menu_item) tray->config_.on_menu_item(tray->app_, id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
    }
    gtk_widget_show_all(menu_.get());
    if (indicator_) app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
  }

  Status start_indicator() {
    // StatusNotifier hosts load the icon from a file.
    char folder_template[] = "/tmp/murla-tray-XXXXXX";
    if (!::mkdtemp(folder_template)) return make_error("no folder for the tray icon");
    icon_folder_ = folder_template;
    auto pixbuf = pixbuf_from(config_.icon);
    const std::string file = (icon_folder_ / "murla-tray.png").string();
    GErrorPtr error;
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", ErrorOut(error), nullptr)) {
      return make_error(message_or(error, "the tray icon could not be written"));
    }
    indicator_ = adopt(app_indicator_new(config_.id.c_str(), "murla-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    app_indicator_set_icon_theme_path(indicator_.get(), icon_folder_.c_str());
    app_indicator_set_icon_full(indicator_.get(), "murla-tray", "Murla");
    app_indicator_set_title(indicator_.get(), config_.tooltip.c_str());
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Status start_status_icon() {
    status_icon_ = adopt(gtk_status_icon_new_from_pixbuf(pixbuf_from(config_.icon).get()));
    gtk_status_icon_set_name(status_icon_.get(), config_.id.c_str());
    gtk_status_icon_set_title(status_icon_.get(), "Murla");
    gtk_status_icon_set_tooltip_text(status_icon_.get(), config_.tooltip.c_str());
    gtk_status_icon_set_visible(status_icon_.get(), TRUE);
    g_signal_connect(status_icon_.get(), "button-press-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                       auto* tray = static_cast<GtkTray*>(data);
                       tray->report(event, false);
                       // The menu opens on a press of the left or the right button.
                       if (event->type == GDK_BUTTON_PRESS && (event->button == 1 || event->button == 3)) {
                         gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_.get()), reinterpret_cast<GdkEvent*>(event));
                       }
                       return TRUE;
                     }),
                     this);
    g_signal_connect(status_icon_.get(), "button-release-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                       static_cast<GtkTray*>(data)->report(event, true);
                       return TRUE;
                     }),
                     this);
    return {};
  }

  void report(const GdkEventButton* event, bool up) {
    if (!config_.on_icon_event) return;
    TrayIconEvent e;
    e.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick : TrayIconEvent::Kind::Click;
    e.button = event->button == 1   ? TrayIconEvent::Button::Left
               : event->button == 3 ? TrayIconEvent::Button::Right
                                    : TrayIconEvent::Button::Middle;
    e.button_up = up;
    config_.on_icon_event(app_, e);
  }

  App& app_;
  TrayConfig config_;
  std::string label_;
  GObjectPtr<GtkWidget> menu_;
  GObjectPtr<GtkStatusIcon> status_icon_;
  GObjectPtr<AppIndicator> indicator_;
  std::filesystem::path icon_folder_;
};

}  // namespace

Result<std::shared_ptr<Tray>> create_gtk_tray(App& app, TrayConfig config) {
  if (!well_formed(config.icon)) return make_error("the tray icon image is empty");
  auto tray = std::make_shared<GtkTray>(app, std::move(config));
  if (auto started = tray->start(); !started) return started.take_error();
  return std::shared_ptr<Tray>(tray);
}

}  // namespace murla::platform::gtk
