#pragma once
// Makes writes past 1 MiB fail with "File too large (os error 27)" while an
// object of this type lives (the signal the limit raises is ignored).

#include <signal.h>
#include <sys/resource.h>

namespace murla::testing {

class FileSizeLimit {
 public:
  FileSizeLimit() {
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previous_signal_;
};

}  // namespace murla::testing
