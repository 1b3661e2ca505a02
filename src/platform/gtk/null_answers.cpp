/*
 * Publishes, through a sealed shared memory file, which commands currently answer null. Creation
 * must size, map and seal the file in that order before the page is constructed in it; afterwards
 * set is the one writer. The mutex orders writers claiming slots, while readers, who cannot take
 * it, rely on the atomics.
 */
#include "platform/gtk/null_answers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "base/os_error.h"

namespace murla::platform::gtk {

Result<std::unique_ptr<NullAnswers>> NullAnswers::create() {
  UniqueFd fd(::memfd_create("murla-null-answers", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return make_error("no memory file for the null answers: " + last_os_error());
  // Must precede sealing, as the grow seal would refuse it.
  if (::ftruncate(fd.get(), sizeof(NullAnswerPage)) != 0) {
    return make_error("the null answers' memory file cannot be sized: " + last_os_error());
  }
  void* mapped = ::mmap(nullptr, sizeof(NullAnswerPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (mapped == MAP_FAILED) return make_error("the null answers' memory file cannot be mapped: " + last_os_error());
  // A web process must neither shrink the file under this mapping (a write
  // would then fault) nor write to it. The write seal keeps this process's
  // mapping writable; kernels before 5.1 do not know it.
  constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;
  // A kernel that does not know the future-write seal rejects the whole request, so the second
  // attempt leaves it out.
  if (::fcntl(fd.get(), F_ADD_SEALS, kSizeSeals | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0 &&
      ::fcntl(fd.get(), F_ADD_SEALS, kSizeSeals | F_SEAL_SEAL) != 0) {
    // Saved first because munmap may overwrite errno.
    const std::string error = last_os_error();
    ::munmap(mapped, sizeof(NullAnswerPage));
    return make_error("the null answers' memory file cannot be sealed: " + error);
  }
  auto* page = new (mapped) NullAnswerPage();
  return std::make_unique<NullAnswers>(Key{}, std::move(fd), page);
}

NullAnswers::~NullAnswers() {
  // Placement new built the page inside the mapping, so it is destroyed by hand before unmapping.
  page_->~NullAnswerPage();
  ::munmap(page_, sizeof(NullAnswerPage));
}

bool NullAnswers::set(std::string_view command, bool null_answer) {
  // At most 55 characters fit, keeping a terminating zero that the comparison below depends on.
  if (command.empty() || command.size() >= kNullAnswerNameBytes) return false;
  NullAnswerSlot* found = nullptr;
  {
    std::lock_guard lock(mutex_);
    for (NullAnswerSlot& slot : page_->slots) {
      // Slots fill in order, so the first unnamed one proves the command has none yet.
      if (slot.named.load(std::memory_order_relaxed) == 0) {
        command.copy(slot.name, command.size());
        // Published after the name is copied; a reader that sees 1 with acquire also sees the full
        // name.
        slot.named.store(1, std::memory_order_release);
        found = &slot;
        break;
      }
      if (std::string_view(slot.name) == command) {
        found = &slot;
        break;
      }
    }
  }
  if (found == nullptr) return false;
  // Needs no lock: slots are never given back, so the pointer stays good. Until this store a new
  // slot reads as not null.
  found->null_answer.store(null_answer ? 1 : 0, std::memory_order_release);
  return true;
}

}  // namespace murla::platform::gtk
