#pragma once
// The application's side of the null answers (null_answers_page.h): the
// shared page in a sealed memory file, written here, and a descriptor of it
// for each web process that asks.

#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/gtk/null_answers_page.h"

namespace murla::platform::gtk {

class NullAnswers {
 public:
  // The page, or the error of the memory file it needs.
  static Result<std::unique_ptr<NullAnswers>> create();
  ~NullAnswers();
  NullAnswers(const NullAnswers&) = delete;
  NullAnswers& operator=(const NullAnswers&) = delete;

  // Says whether `command` answers null now. The first call for a command
  // takes one of the page's slots; a name too long for a slot, or a command
  // beyond the last slot, is never answered in the page (false is returned).
  bool set(std::string_view command, bool null_answer);

  // The memory file; it is sealed against growing and shrinking and, where
  // the kernel can, against any new writable mapping, so that a web process
  // can only read it.
  int fd() const { return fd_.get(); }

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  NullAnswers(Key, UniqueFd fd, NullAnswerPage* page) : fd_(std::move(fd)), page_(page) {}

 private:
  UniqueFd fd_;
  NullAnswerPage* page_;
  std::mutex mutex_;  // taking a slot
};

}  // namespace murla::platform::gtk
