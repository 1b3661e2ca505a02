#include "main/store_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/logging.h"
#include "base/os_error.h"
#include "base/unique_fd.h"

namespace murla::store_failure {
namespace {

constexpr std::string_view kTarget = "murla";
constexpr std::string_view kDatabase = "murla.db";
// What belongs to the damaged store, in the order it is moved.
constexpr std::array<std::string_view, 4> kBelongings = {"murla.db-wal", "murla.db-shm", "meetings", kDatabase};

Error system_error(std::string_view what, int error_number) {
  return make_error(fmt::format("{}: {}", what, os_error_text(error_number)));
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                     utc.tm_min, utc.tm_sec);
}

// A new private folder for the damaged store; a second damage in the same
// second gets the next free number behind the time.
Result<std::string> make_aside_folder(int data_fd, std::chrono::system_clock::time_point now) {
  const std::string base = fmt::format("{}.damaged-{}", kDatabase, utc_stamp(now));
  for (int n = 1; n <= 100; ++n) {
    std::string name = n == 1 ? base : fmt::format("{}-{}", base, n);
    if (::mkdirat(data_fd, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return system_error("the folder " + name + " cannot be made", errno);
  }
  return make_error("no free name for the folder " + base);
}

bool exists_no_follow(int folder_fd, std::string_view name) {
  struct stat info {};
  return ::fstatat(folder_fd, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Result<std::filesystem::path> set_aside(const std::filesystem::path& data_dir,
                                        std::chrono::system_clock::time_point now) {
  UniqueFd data(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!data.valid()) return system_error("the data folder cannot be opened", errno);
  auto folder = make_aside_folder(data.get(), now);
  if (!folder) return folder.take_error();
  UniqueFd aside(::openat(data.get(), folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!aside.valid()) return system_error("the folder " + *folder + " cannot be opened", errno);

  std::vector<std::string> moved;
  std::optional<Error> failure;
  for (std::string_view entry : kBelongings) {
    const std::string name(entry);
    if (!exists_no_follow(data.get(), name)) continue;
    if (::renameat(data.get(), name.c_str(), aside.get(), name.c_str()) != 0) {
      failure = system_error(name + " cannot be moved", errno);
      break;
    }
    moved.push_back(name);
  }
  if (failure) {
    // Back where it was: the store stays as the user found it.
    for (const std::string& name : moved) ::renameat(aside.get(), name.c_str(), data.get(), name.c_str());
    ::unlinkat(data.get(), folder->c_str(), AT_REMOVEDIR);
    return *failure;
  }
  ::fsync(aside.get());
  ::fsync(data.get());
  return data_dir / *folder;
}

void tell_user(const std::filesystem::path& data_dir, const storage::StoreError& error, const Ask& ask,
               std::chrono::system_clock::time_point now) {
  const std::string file = (data_dir / kDatabase).string();
  platform::MessageDialogRequest request;
  request.title = kTitle;
  request.kind = "error";
  request.cancel_label = kQuit;
  if (!storage::is_damaged_database(error)) {
    request.message = fmt::format(
        "Murla "
        "无法打开数据库文件：\n{}\n\n错误：{}\n\n请检查该文件和它所在的文件夹是否可以读写、磁盘空间是否充足，然后重新"
        "启动 Murla。",
        file, error.text());
    ask(request);
    return;
  }
  request.message = fmt::format(
      "数据库文件已损坏，Murla 无法启动：\n{}\n\n错误：{}\n\n可以从备份恢复这个文件后再启动 Murla；也可以把它移到"
      "一旁：它会和会议录音一起移进旁边新建的文件夹，不删除任何内容；下次启动时 Murla 会新建一个空的数据库，历史记录和"
      "设置从头开始。",
      file, error.text());
  request.yes_label = kSetAside;
  if (ask(request) != std::optional<std::string>(kSetAside)) return;

  platform::MessageDialogRequest outcome;
  outcome.title = kTitle;
  auto aside = set_aside(data_dir, now);
  if (aside) {
    log::warn(kTarget, "The damaged store was moved to {}", murla::quoted(aside->string()));
    outcome.message =
        fmt::format("损坏的数据库已移到：\n{}\n\n再次启动 Murla 时会新建一个空的数据库。", aside->string());
  } else {
    log::error(kTarget, "The damaged store could not be moved aside: {}", aside.error().text);
    outcome.kind = "error";
    outcome.message =
        fmt::format("未能移走损坏的数据库，文件保持原样：\n{}\n\n错误：{}\n\n请手动移走这个文件，或从备份恢复它。",
                    file, aside.error().text);
  }
  ask(outcome);
}

}  // namespace murla::store_failure
