/*
 * Shows message and save dialogs with GTK and moves text to and from the clipboards. Dialogs
 * answer through a callback: state allocated on the heap travels with the "response" signal, and
 * the signal handler takes it back, closes the dialog and then calls the answer. save_blocking and
 * message_before_start build a waiting call on top of that, with a nested main loop or, off the
 * main thread, a future. Clipboard writes go to GTK first and, in a Wayland session, also to a
 * separate Wayland clipboard.
 */
#include "platform/gtk/dialogs_gtk.h"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "base/logging.h"
#include "platform/display_session.h"
#include "platform/glib/g_object_ptr.h"

namespace murla::platform::gtk {
namespace {

// Positive values stay clear of GTK's own response ids, which are negative, so closing the window
// cannot be mistaken for a button.
enum ButtonResponse { kYes = 1, kNo = 2, kCancel = 3, kOk = 4 };

// Holds a copy of the request because the labels are needed when the user answers, after message()
// has returned.
struct MessageState {
  MessageDialogRequest request;
  MessageDialogAnswer answer;
};

// Shares ownership of the folder map, so it can still be updated when the answer arrives long
// after save() returned.
struct SaveState {
  SaveDialogAnswer answer;
  std::shared_ptr<std::map<std::string, std::string>> last_folders;
  std::string title;
};

// The error_code overload makes a missing or unreadable path count as "not a folder" instead of
// throwing.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// Where a save dialog starts when its caller names no folder, as the
// system's own save panel does: the folder last saved into from this
// dialog, else the user's documents folder (XDG), else the home folder.
// GTK would otherwise start in the process's working folder, so Return
// would write the file wherever Murla happened to be started.
std::string starting_folder(const std::map<std::string, std::string>& last_folders, const std::string& title) {
  // Folders are remembered per dialog title, and one deleted since then is passed over.
  if (auto last = last_folders.find(title); last != last_folders.end() && is_folder(last->second)) return last->second;
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents && is_folder(documents)) {
    return documents;
  }
  return g_get_home_dir();
}

}  // namespace

void SystemDialogs::message(const MessageDialogRequest& request, MessageDialogAnswer answer) {
  // Any other kind, the empty one included, is shown as information.
  const GtkMessageType type = request.kind == "warning" ? GTK_MESSAGE_WARNING
                              : request.kind == "error" ? GTK_MESSAGE_ERROR
                                                        : GTK_MESSAGE_INFO;
  // The text goes through "%s" because this parameter is a printf format; a percent sign in the
  // message would otherwise be read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(static_cast<GtkWindow*>(parent_()), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  const bool custom = request.yes_label || request.no_label || request.cancel_label;
  if (request.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label->c_str(), kCancel);
  if (request.no_label) gtk_dialog_add_button(GTK_DIALOG(dialog), request.no_label->c_str(), kNo);
  if (request.yes_label) gtk_dialog_add_button(GTK_DIALOG(dialog), request.yes_label->c_str(), kYes);
  // Without any label the dialog would have no button at all, so it gets a single one to confirm.
  if (!custom) gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", kOk);
  // Ownership passes to the signal handler as a raw pointer; its unique_ptr frees the state when
  // the response has been handled.
  auto* state = std::make_unique<MessageState>(MessageState{request, std::move(answer)}).release();
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
                          g_object_set_data(G_OBJECT(d), "murla-dialog-state", nullptr);
                          std::optional<std::string> pressed;
                          const auto& r = state->request;
                          // A button answers with its own label. Dismissal counts as cancel, or as
                          // "no" where there is no cancel label: with only yes "Save" and no
                          // "Discard", closing the window answers "Discard". With neither label
                          // the answer is empty.
                          if (response == kYes)
                            pressed = r.yes_label;
                          else if (response == kNo)
                            pressed = r.no_label;
                          else if (response == kCancel)
                            pressed = r.cancel_label;
                          else if (response == kOk)
                            pressed = "确定";
                          else
                            pressed = r.cancel_label ? r.cancel_label : r.no_label;  // dismissed
                          // The dialog goes away before the answer runs, so a callback that opens
                          // another dialog or ends a loop does not leave this one on screen.
                          gtk_widget_destroy(GTK_WIDGET(d));
                          state->answer(pressed);
                        }),
                        state, nullptr, G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
}

void SystemDialogs::save(const SaveDialogRequest& request, SaveDialogAnswer answer) {
  // The default title also serves as the key for the remembered folder, so untitled dialogs share
  // one.
  const std::string title = request.title.empty() ? "保存" : request.title;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), static_cast<GtkWindow*>(parent_()),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  const std::filesystem::path proposed(request.default_path);
  const std::string named_folder = proposed.has_parent_path() ? proposed.parent_path().string() : std::string();
  // The folder and the name are taken separately from the proposed path. "notes.txt" has no folder
  // and opens in the starting folder; "/gone/notes.txt" does the same if /gone does not exist, and
  // both still propose the name "notes.txt".
  const std::string folder = is_folder(named_folder) ? named_folder : starting_folder(*last_save_folders_, title);
  gtk_file_chooser_set_current_folder(files, folder.c_str());
  if (!proposed.filename().empty()) gtk_file_chooser_set_current_name(files, proposed.filename().c_str());
  for (const auto& filter : request.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    // Extensions are expected without a dot: "png" becomes the pattern "*.png".
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(files, f);
  }
  auto* state = std::make_unique<SaveState>(SaveState{std::move(answer), last_save_folders_, title}).release();
  g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                          std::unique_ptr<SaveState> state(static_cast<SaveState*>(data));
                          // The chooser was created for this one answer: its reference ends here.
                          auto owned = glib::adopt(native);
                          std::optional<std::string> path;
                          if (response == GTK_RESPONSE_ACCEPT) {
                            // GTK returns null when the choice has no local file name; the answer
                            // is then empty, as for a cancelled dialog.
                            if (glib::GCharPtr chosen{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))})
                              path = chosen.get();
                          }
                          // Remembered only after an accepted choice, so cancelling leaves the
                          // earlier folder in place.
                          if (path) {
                            (*state->last_folders)[state->title] = std::filesystem::path(*path).parent_path().string();
                          }
                          owned.reset();
                          state->answer(path);
                        }),
                        state, nullptr, G_CONNECT_DEFAULT);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::optional<std::string> SystemDialogs::save_blocking(const SaveDialogRequest& request) {
  // Waiting on a future here would block the very loop that has to show the dialog, so the main
  // thread runs a nested loop and other threads post the work to it.
  if (on_main_thread_()) {
    // A nested loop keeps the window system alive while the caller waits.
    std::optional<std::string> chosen;
    glib::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    // Capturing `chosen` by reference works because this frame stays alive in g_main_loop_run
    // until the callback quits the loop.
    save(request, [&chosen, loop = loop.get()](std::optional<std::string> path) {
      chosen = std::move(path);
      g_main_loop_quit(loop);
    });
    g_main_loop_run(loop.get());
    return chosen;
  }
  // Shared because the posted task and the waiting caller both need it: if the caller gives up
  // first, a late answer still has a valid promise to set.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  if (!post_([this, request, answer] {
        save(request, [answer](std::optional<std::string> path) { answer->set_value(std::move(path)); });
      })) {
    return std::nullopt;
  }
  // The answer may never come when the loop ends first.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    // Checked about every 100 ms, so a caller is released soon after the loop closes; an empty
    // result can therefore mean this as well as a cancelled dialog.
    if (!loop_open_()) return std::nullopt;
  }
  return future.get();
}

std::optional<std::string> message_before_start(const MessageDialogRequest& request) {
  // There is no application loop to rely on yet, so these callbacks refuse posted work and supply
  // no parent window; the local loop below drives the dialog instead.
  SystemDialogs dialogs([] { return true; }, [](const std::function<void()>&) { return false; }, [] { return false; },
                        []() -> void* { return nullptr; });
  std::optional<std::string> pressed;
  glib::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  dialogs.message(request, [&pressed, loop = loop.get()](std::optional<std::string> answer) {
    pressed = std::move(answer);
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop.get());
  return pressed;
}

Status SystemClipboard::write_text(const std::string& text) {
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return make_error("the clipboard is not available");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Asks the desktop's clipboard manager to keep the text, so it can outlast this process.
  gtk_clipboard_store(clipboard);
  // The X11 text stays in place where the compositor's clipboard cannot be
  // set; its XWayland may still pass it on.
  if (wayland_session()) {
    // A failure here is logged and does not change the result: the call still succeeds once GTK
    // has the text.
    if (auto set = wayland_clipboard_.set_text(text); !set) {
      log::debug("murla::platform::gtk", "The Wayland clipboard was not set: {}", set.error().text);
    }
  }
  return {};
}

// Sets the selection pasted with the middle mouse button. It is neither stored for after exit nor
// passed to the Wayland clipboard.
Status SystemClipboard::write_primary_text(const std::string& text) {
  ::GtkClipboard* primary = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
  if (!primary) return make_error("the primary selection is not available");
  gtk_clipboard_set_text(primary, text.data(), static_cast<gint>(text.size()));
  return {};
}

Result<std::optional<std::string>> SystemClipboard::read_text() {
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return make_error("the clipboard is not available");
  // GTK runs the main loop while it waits for the owner of the clipboard, so other events and
  // callbacks may be handled before this returns.
  glib::GCharPtr text(gtk_clipboard_wait_for_text(clipboard));
  // A clipboard without text is a success with an empty optional, kept apart from the error for a
  // missing clipboard.
  if (!text) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(text.get()));
}

}  // namespace murla::platform::gtk
