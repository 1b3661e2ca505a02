#pragma once
// Benchmarks that need a real desktop (Xvfb, openbox, the accessibility bus
// and the text target focused) re-run themselves through the script that
// prepares one; the script marks the prepared run with
// MURLA_BENCH_DESKTOP_READY.

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace murla::testing {

// In the prepared run: returns. Otherwise replaces this process with
// `bash SCRIPT PROJECT TEXT-TARGET PROGRAM ARGS...`, and returns only when
// that could not start (the exit status to use then is 127).
inline void run_on_prepared_desktop(int argc, char** argv, const char* script, const char* project,
                                    const char* text_target) {
  if (std::getenv("MURLA_BENCH_DESKTOP_READY") != nullptr) return;
  std::vector<char*> args{const_cast<char*>("bash"), const_cast<char*>(script), const_cast<char*>(project),
                          const_cast<char*>(text_target), argv[0]};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("bash", args.data());
  std::exit(127);
}

}  // namespace murla::testing
