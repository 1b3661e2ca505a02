#pragma once
// The start-up sweep of old diagnostic log files.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/json.h"

namespace murla::storage {
class Storage;
}

namespace murla::log_sweep {

inline constexpr std::int64_t kDefaultRetentionDays = 30;

// The retention in days from the stored "logRetentionDays": the value when it
// is a JSON integer that fits 64 bits (negatives included), else 30.
std::int64_t retention_days(const Json& stored);

// Deletes every regular file (a link to one counts) of `logs_dir` other than
// "murla.log" whose modification time lies before now - days × 86,400 s.
// Nothing happens when `days` is below 1 or the cut-off is out of range.
// Returns how many files were deleted; unreadable entries and failed
// deletions are skipped.
std::size_t sweep_logs(const std::filesystem::path& logs_dir, std::int64_t days, std::int64_t now_seconds);

// Reads the setting, sweeps "logs" in the data folder and logs
// "Log cleanup: deleted N expired files" when anything went.
void sweep_expired_logs(storage::Storage& store, const std::filesystem::path& data_dir);

}  // namespace murla::log_sweep
