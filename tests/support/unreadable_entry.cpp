#include "support/unreadable_entry.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>
#include <mutex>
#include <optional>

namespace {

std::mutex g_mutex;
std::optional<std::string> g_name;  // armed while set
bool g_failed = false;

using ReadDir = dirent* (*)(DIR*);

ReadDir real_readdir() {
  static const ReadDir real = reinterpret_cast<ReadDir>(::dlsym(RTLD_NEXT, "readdir"));
  return real;
}

}  // namespace

// Every readdir of the program, the C++ library's included, comes here.
extern "C" dirent* readdir(DIR* dir) {
  dirent* entry = real_readdir()(dir);
  if (entry == nullptr) return entry;
  std::lock_guard lock(g_mutex);
  if (g_name && *g_name == entry->d_name) {
    g_name.reset();
    g_failed = true;
    errno = EIO;
    return nullptr;
  }
  return entry;
}

namespace murla::testing {

UnreadableEntry::UnreadableEntry(std::string name) {
  std::lock_guard lock(g_mutex);
  g_name = std::move(name);
  g_failed = false;
}

UnreadableEntry::~UnreadableEntry() {
  std::lock_guard lock(g_mutex);
  g_name.reset();
}

bool UnreadableEntry::failed() const {
  std::lock_guard lock(g_mutex);
  return g_failed;
}

}  // namespace murla::testing
