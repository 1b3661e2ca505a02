#include "main/log_sweep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string_view>

#include "base/clock.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/unique_fd.h"
#include "storage/storage.h"

namespace murla::log_sweep {

std::int64_t retention_days(const Json& stored) {
  if (auto days = json_integer(stored)) return *days;
  return kDefaultRetentionDays;
}

std::size_t sweep_logs(const std::filesystem::path& logs_dir, std::int64_t days, std::int64_t now_seconds) {
  if (days < 1) return 0;
  // A retention so long that the cut-off leaves the representable range
  // keeps every file.
  if (days > (std::numeric_limits<std::int64_t>::max() / 86'400)) return 0;
  const std::int64_t span = days * 86'400;
  if (now_seconds < std::numeric_limits<std::int64_t>::min() + span) return 0;
  const std::int64_t cutoff = now_seconds - span;

  // A link in the folder's place, or a folder of another user, is not swept:
  // nothing outside the data folder is deleted.
  auto folder = fs::open_own_dir(logs_dir);
  if (!folder) return 0;
  std::size_t deleted = 0;
  fs::for_each_entry(folder->get(), [&](int at, const fs::FolderEntry& entry) {
    if (std::string_view(entry.name) == "murla.log") return;
    // The status follows links; unreadable entries are skipped.
    struct stat info {};
    if (::fstatat(at, entry.name, &info, 0) != 0 || !S_ISREG(info.st_mode)) return;
    const std::int64_t modified = info.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(info.st_mtim.tv_sec);
    if (modified < cutoff && ::unlinkat(at, entry.name, 0) == 0) ++deleted;
  });
  return deleted;
}

void sweep_expired_logs(storage::Storage& store, const std::filesystem::path& data_dir) {
  const auto days = retention_days(store.get("logRetentionDays", Json(kDefaultRetentionDays)));
  const auto deleted = sweep_logs(data_dir / "logs", days, now_seconds());
  if (deleted > 0) log::info("murla", "Log cleanup: deleted {} expired files", deleted);
}

}  // namespace murla::log_sweep
