#pragma once
// The page of memory the application shares, read-only, with the web
// processes of its views: for a few command names, whether the command's
// answer is null right now. A page's call of such a command is then answered
// inside its web process (platform/gtk/web_process), without a message to
// the application's process. Both sides include this header; the
// application writes, the web processes only read.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace murla::platform::gtk {

inline constexpr std::size_t kNullAnswerSlots = 8;
inline constexpr std::size_t kNullAnswerNameBytes = 56;

// One command. Slots are taken in order and never given back: `named` turns
// 1 once `name` is written (and stays so), `null_answer` is 1 while the
// command would answer null.
struct NullAnswerSlot {
  std::atomic<std::uint32_t> named{0};
  std::atomic<std::uint32_t> null_answer{0};
  char name[kNullAnswerNameBytes] = {};
};

struct NullAnswerPage {
  NullAnswerSlot slots[kNullAnswerSlots];
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the page is read by another process");
static_assert(sizeof(NullAnswerSlot) == 64);

// The names of the user messages between the two sides: the web process asks
// for the page with the first, the application answers with the second,
// carrying the page's file descriptor.
inline constexpr const char* kNullAnswerPageRequest = "murla-null-answers";

// Whether the page says `command` answers null now. Reads only.
inline bool answers_null(const NullAnswerPage& page, std::string_view command) {
  for (const NullAnswerSlot& slot : page.slots) {
    if (slot.named.load(std::memory_order_acquire) == 0) return false;
    const std::string_view name(slot.name, ::strnlen(slot.name, kNullAnswerNameBytes));
    if (name == command) return slot.null_answer.load(std::memory_order_acquire) == 1;
  }
  return false;
}

}  // namespace murla::platform::gtk
