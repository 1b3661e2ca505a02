#include "platform/gtk/tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>
#include <filesystem>
#include <string>

#include "base/logging.h"
#include "base/os_error.h"
#include "platform/gtk/g_object_ptr.h"
#include "platform/gtk/pixbuf.h"

// GtkStatusIcon is the XEmbed tray icon the AppIndicator library falls
// back to; GTK marks it deprecated in favour of StatusNotifier.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace murla::platform::gtk {
namespace {

constexpr std::string_view kTarget = "murla::platform";
constexpr const char* kTooltipKey = "murla-tooltip";
constexpr const char* kStatusIconKey = "murla-status-icon";

// The library's indicator, whose fallback icon also shows the tooltip (the
// library's own shows none): the fallback icon is kept while it exists.
struct MurlaIndicator {
  AppIndicator parent;
};
struct MurlaIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(MurlaIndicator, murla_indicator, APP_INDICATOR_TYPE)

GtkStatusIcon* murla_indicator_fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = APP_INDICATOR_CLASS(murla_indicator_parent_class)->fallback(indicator);
  if (icon) {
    gtk_status_icon_set_tooltip_text(icon,
                                     static_cast<const char*>(g_object_get_data(G_OBJECT(indicator), kTooltipKey)));
    g_object_set_data(G_OBJECT(indicator), kStatusIconKey, icon);
  }
  return icon;
}

void murla_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_object_set_data(G_OBJECT(indicator), kStatusIconKey, nullptr);
  APP_INDICATOR_CLASS(murla_indicator_parent_class)->unfallback(indicator, icon);
}

void murla_indicator_class_init(MurlaIndicatorClass* type) {
  type->parent_class.fallback = murla_indicator_fallback;
  type->parent_class.unfallback = murla_indicator_unfallback;
}

void murla_indicator_init(MurlaIndicator*) {}

// The tooltip: the StatusNotifier item's title, and the fallback icon's tooltip.
void show_tooltip(AppIndicator* indicator, const std::string& tooltip) {
  g_object_set_data_full(G_OBJECT(indicator), kTooltipKey, g_strdup(tooltip.c_str()), g_free);
  app_indicator_set_title(indicator, tooltip.c_str());
  if (auto* icon = static_cast<GtkStatusIcon*>(g_object_get_data(G_OBJECT(indicator), kStatusIconKey))) {
    gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
  }
}

// The tray is a StatusNotifier item (the AppIndicator library). Where no
// StatusNotifier host runs, the library shows an XEmbed status icon of its
// own instead, and it moves between the two by itself as panels come and go,
// so a panel started after Murla still shows it. Either way the icon is read
// from a file: the picture is written once into a private folder under the
// user's runtime folder ($XDG_RUNTIME_DIR), removed with the tray.
class GtkTray final : public Tray {
 public:
  GtkTray(App& app, TrayConfig config) : app_(app), config_(std::move(config)) {}
  ~GtkTray() override {
    indicator_.reset();
    drop_menu();
    if (!icon_folder_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(icon_folder_, ec);
    }
  }

  const std::string& id() const override { return config_.id; }

  Status set_tooltip(const std::string& tooltip) override {
    config_.tooltip = tooltip;
    if (indicator_) show_tooltip(indicator_.get(), tooltip);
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
    if (auto written = write_icon(); !written) return written;
    indicator_ =
        adopt(static_cast<AppIndicator*>(g_object_new(murla_indicator_get_type(), "id", config_.id.c_str(), "category",
                                                      "ApplicationStatus", "icon-name", kIconName, nullptr)));
    app_indicator_set_icon_theme_path(indicator_.get(), icon_folder_.c_str());
    app_indicator_set_icon_full(indicator_.get(), kIconName, "Murla");
    show_tooltip(indicator_.get(), config_.tooltip);
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator_.get(), "connection-changed",
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer) {
                       log::info(kTarget, "{}",
                                 connected ? "tray: shown by the panel's StatusNotifier host"
                                           : "tray: no StatusNotifier host, shown as an XEmbed tray icon");
                     }),
                     nullptr);
    return {};
  }

 private:
  static constexpr const char* kIconName = "murla-tray";

  Status write_icon() {
    const std::filesystem::path runtime = g_get_user_runtime_dir();
    std::string folder_template = (runtime / "murla-tray-XXXXXX").string();
    if (!::mkdtemp(folder_template.data())) {
      return make_error("no folder for the tray icon in " + runtime.string() + ": " + last_os_error());
    }
    icon_folder_ = folder_template;
    auto pixbuf = pixbuf_from(config_.icon);
    const std::string file = (icon_folder_ / (std::string(kIconName) + ".png")).string();
    GErrorPtr error;
    if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", ErrorOut(error), nullptr)) {
      return make_error(message_or(error, "the tray icon could not be written"));
    }
    return {};
  }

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

  App& app_;
  TrayConfig config_;
  std::string label_;
  GObjectPtr<GtkWidget> menu_;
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
