#pragma once
// The web side of the GTK backend: the web context that serves the
// application's pages at its own scheme, the navigation policy, the web view
// of one window, and replies to a page's command messages.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/glib/g_object_ptr.h"
#include "platform/gtk/main_loop_gate.h"
#include "platform/window.h"

namespace murla::platform {
class AssetServer;
}

namespace murla::platform::gtk {

class NullAnswers;

// A context whose app scheme answers from `assets` (which must outlive it),
// registered as secure and CORS-enabled. With a folder of web process
// extensions, its web processes load Murla's (web_process/), which is given
// the page of `answers` (which must outlive the context) when it asks.
glib::GObjectPtr<WebKitWebContext> make_app_web_context(const AssetServer& assets, const NullAnswers* answers,
                                                        const std::optional<std::filesystem::path>& extensions);

// The folder of Murla's web process extension for the running executable:
// PREFIX/lib/murla/web-extensions beside an installed program's bin folder,
// else the build tree's, when it holds the extension.
std::optional<std::filesystem::path> web_extensions_folder(const std::filesystem::path& executable);

// A compositing manager runs on the widget's screen and an RGBA visual
// exists: a transparent window can then let the desktop show through.
bool can_show_transparency(GtkWidget* widget);

// A new web view for a window of this configuration in `context`, with the
// script interface injected into the app's own pages, the command message
// handler registered, and navigation to other origins and new windows
// refused. The view is floating: the container it is added to owns it.
WebKitWebView* new_app_web_view(WebKitWebContext* context, const WindowConfig& config);

// Sends the reply of one command message back to the page (main thread
// only): keeps the reply and the script context referenced until it is sent,
// and releases them on the main thread whichever thread drops the last copy.
std::function<void(const std::string& text)> script_reply_sender(std::shared_ptr<MainLoopGate> gate,
                                                                 WebKitScriptMessageReply* reply, JSCValue* message);

}  // namespace murla::platform::gtk
