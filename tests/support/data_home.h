#pragma once
// Points XDG_DATA_HOME at a private temporary folder for the life of the
// object. For code that keeps process-wide state under the data folder (the
// diagnostic log), define one at namespace scope of the test program, so it
// holds before the first test and is removed after the last.

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace murla::testing {

class ScopedDataHome {
 public:
  ScopedDataHome() { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
  ~ScopedDataHome() { ::unsetenv("XDG_DATA_HOME"); }
  ScopedDataHome(const ScopedDataHome&) = delete;
  ScopedDataHome& operator=(const ScopedDataHome&) = delete;

  // The data folder inside it.
  std::filesystem::path data_dir() const { return dir_ / "com.murla.desktop"; }

 private:
  TempDir dir_;
};

}  // namespace murla::testing
