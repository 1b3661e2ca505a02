#include "main/log_sweep.h"

#include <sys/stat.h>

#include <limits>
#include <system_error>

#include "base/clock.h"
#include "base/logging.h"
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

  std::error_code ec;
  std::filesystem::directory_iterator it(logs_dir, ec);
  if (ec) return 0;
  std::size_t deleted = 0;
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (path.filename() == "murla.log") continue;
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) continue;  // follows links; unreadable entries are skipped
    if (!S_ISREG(info.st_mode)) continue;
    const std::int64_t modified = info.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(info.st_mtim.tv_sec);
    if (modified < cutoff) {
      std::error_code remove_error;
      if (std::filesystem::remove(path, remove_error) && !remove_error) ++deleted;
    }
  }
  return deleted;
}

void sweep_expired_logs(storage::Storage& store, const std::filesystem::path& data_dir) {
  const auto days = retention_days(store.get("logRetentionDays", Json(kDefaultRetentionDays)));
  const auto deleted = sweep_logs(data_dir / "logs", days, now_seconds());
  if (deleted > 0) log::info("murla", "Log cleanup: deleted {} expired files", deleted);
}

}  // namespace murla::log_sweep
