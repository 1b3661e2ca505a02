#pragma once
// What the export tests share: a data folder of their own, reading files and
// archives back, and a small application whose event delivery a test can
// take over.

#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/app.h"
#include "platform/headless/headless_app.h"
#include "support/temp_dir.h"

namespace murla::testing {

// A data folder of the test's own, so that the recordings folder never is
// the real one.
class OwnDataFolder : public ::testing::Test {
 protected:
  std::filesystem::path recordings() const { return data_home / "audio"; }

  TempDir data_home;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

struct ZipEntry {
  std::string name;
  unsigned long method = 0;  // 0 stored, 8 deflate
  unsigned long flag = 0;
  unsigned long dos_time = 0;
  unsigned long extra_size = 0;
  std::string bytes;
};

struct ZipContents {
  bool opened = false;
  unsigned long comment_size = 0;
  std::vector<ZipEntry> entries;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  }
};

// Reads an archive back with the zip library, checking each entry's CRC.
inline ZipContents read_zip(const std::filesystem::path& path) {
  ZipContents contents;
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) return contents;
  contents.opened = true;
  unz_global_info64 global{};
  EXPECT_EQ(unzGetGlobalInfo64(zip, &global), UNZ_OK);
  contents.comment_size = global.size_comment;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[1024] = {};
    EXPECT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    ZipEntry entry{name, info.compression_method, info.flag, info.dosDate, info.size_file_extra, {}};
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK) << name;
    char buffer[65536];
    for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;) entry.bytes.append(buffer, n);
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "CRC of " << name;
    contents.entries.push_back(std::move(entry));
  }
  unzClose(zip);
  return contents;
}

// The moment the zip date and time fields stand for, read as UTC.
inline std::time_t dos_moment(unsigned long dos) {
  std::tm utc{};
  utc.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
  utc.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  utc.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  utc.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  utc.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  utc.tm_sec = static_cast<int>(dos & 0x1F) * 2;
  return ::timegm(&utc);
}

// A headless application without windows whose events go to a function
// the test chooses, called on the emitting thread.
class HookedApp final : public platform::App {
 public:
  explicit HookedApp(std::function<void(std::string_view, const Json&)> on_emit)
      : App(std::make_shared<platform::StateRegistry>(), platform::AppConfig{}, {}), on_emit_(std::move(on_emit)) {}

  bool on_main_thread() const override { return true; }
  Status post_main_thread_task(std::function<void()> task) override {
    task();
    return {};
  }
  Result<std::shared_ptr<platform::Window>> create_window(const platform::WindowConfig&) override {
    return make_error("no windows here");
  }
  std::shared_ptr<platform::Window> window(std::string_view) const override { return nullptr; }
  std::vector<std::string> window_labels() const override { return {}; }
  void emit(std::string_view event, const Json& payload) override { on_emit_(event, payload); }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void set_null_answer(std::string_view, bool) override {}
  std::optional<platform::DisplayInfo> primary_display() const override { return std::nullopt; }
  Result<std::shared_ptr<platform::Tray>> create_tray(platform::TrayConfig) override {
    return make_error("no tray here");
  }
  std::shared_ptr<platform::Tray> tray(std::string_view) const override { return nullptr; }
  platform::Dialogs& dialogs() override { return dialogs_; }
  platform::Clipboard& clipboard() override { return clipboard_; }
  platform::Autostart& autostart() override { return autostart_; }
  void exit(int) override {}
  void restart() override {}

  platform::headless::ScriptedDialogs& scripted_dialogs() { return dialogs_; }

 private:
  std::function<void(std::string_view, const Json&)> on_emit_;
  platform::headless::ScriptedDialogs dialogs_;
  platform::headless::MemoryClipboard clipboard_;
  platform::headless::MemoryAutostart autostart_;
};

}  // namespace murla::testing
