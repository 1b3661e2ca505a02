#include "context/capture.h"

#include "base/clock.h"

namespace murla::context {

void classify_focused_element(const platform::FocusedElementFacts& facts, AppContext& c) {
  // "The selected text can be set": the element edits text at a caret.
  const bool caret_edit = facts.editable_text && facts.text && facts.editable && !facts.read_only;
  // "The value can be set": the element takes typed text at all. Offering
  // the editable-text interface is not enough: GTK offers it on a text view
  // whose editing is off.
  const bool takes_text = facts.editable && !facts.read_only;
  // Text that its state says takes no edits: read-only, or not editable
  // though it offers editable text (a text view to read). Nothing typed or
  // pasted goes in.
  const bool read_only_text = facts.text && (facts.read_only || (facts.editable_text && !facts.editable));
  if (caret_edit) {
    c.has_caret = true;
    c.is_keyboard_focusable = true;
    c.is_read_only = false;
    c.focused_element_role = "AXTextArea";
  } else {
    c.has_caret = false;
    c.is_keyboard_focusable = takes_text;
    c.is_read_only = !takes_text;
    c.focused_element_role = takes_text ? "AXTextField" : read_only_text ? "AXTextArea" : "unknown";
  }
  if (facts.password) c.focused_element_role = "AXSecureTextField";
}

AppContext capture_context(platform::DesktopContext& desktop, std::string reason) {
  AppContext c;
  c.reason = std::move(reason);
  c.timestamp = now_ms();
  const auto app = desktop.frontmost_application();
  if (!app) return c;
  c.process_id = app->process_id;
  c.application_name = app->name;
  c.application_id = app->application_id;
  c.application_path = app->executable_path;
  c.window_id = app->window_id;
  c.window_title = c.application_name;
  if (c.process_id == 0 || c.application_id == kOwnApplicationId) return c;
  if (const auto facts = desktop.focused_element(c.process_id)) classify_focused_element(*facts, c);
  return c;
}

}  // namespace murla::context
