#pragma once
// One fresh capture of the frontmost application and its focused element.

#include <string>

#include "context/app_context.h"
#include "platform/desktop_context.h"

namespace murla::context {

// The role and flags a focused element gets from what accessibility says
// about it (the caller starts from the defaults when there is no element):
// - text with a caret that takes edits: "AXTextArea", caret, focusable,
//   not read-only;
// - otherwise an element that takes typed text: "AXTextField", no caret,
//   focusable, not read-only;
// - otherwise text that takes no edits (a read-only text view): "AXTextArea",
//   no caret, not focusable, read-only, which is never worth an insertion;
// - otherwise "unknown", not focusable, read-only (a terminal, a canvas: a
//   paste keystroke may still reach it).
// A password field reports "AXSecureTextField" with the same flags, so that
// nothing is ever inserted into it.
void classify_focused_element(const platform::FocusedElementFacts& facts, AppContext& context);

// Never fails: what the desktop does not tell keeps its default. Murla's own
// focused element is never examined.
AppContext capture_context(platform::DesktopContext& desktop, std::string reason);

}  // namespace murla::context
