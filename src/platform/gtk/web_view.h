#pragma once
// The web side of the GTK backend: the web context that serves the
// application's pages at its own scheme, the navigation policy, the web view
// of one window, and replies to a page's command messages.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/glib/g_object_ptr.h"
#include "platform/gtk/main_loop_gate.h"
#include "platform/window.h"

namespace murla::platform {
class AssetServer;
}

namespace murla::platform::gtk {

// A context whose app scheme answers from `assets` (which must outlive it),
// registered as secure and CORS-enabled.
glib::GObjectPtr<WebKitWebContext> make_app_web_context(const AssetServer& assets);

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
