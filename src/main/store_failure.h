#pragma once
// A store that cannot be opened at start-up ends the process (status 101),
// but first the user is told in a dialog: the file, the error and what to
// do; a start from the launcher or at login has no terminal to read. A file
// that SQLite finds damaged may, on the user's word, be set aside with what
// belongs to it (its log files and the meeting audio its records name), so
// that the next start makes a fresh store. Nothing is deleted.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/services.h"
#include "storage/sql/store_error.h"

namespace murla::store_failure {

inline constexpr const char* kTitle = "Murla 无法打开数据库";
inline constexpr const char* kQuit = "退出";
inline constexpr const char* kSetAside = "移到一旁并退出";

// Moves the damaged store out of the way: "murla.db" with its "-wal" and
// "-shm" files, and the folder "meetings" (audio files the fresh store would
// know nothing of, and would sweep), by renames into a new folder
// "murla.db.damaged-<UTC time>" of the data folder. Answers that folder. On a
// failure whatever was moved is moved back and the folder removed.
Result<std::filesystem::path> set_aside(const std::filesystem::path& data_dir,
                                        std::chrono::system_clock::time_point now);

// Shows a dialog and answers the label of the pressed button (nullopt when it
// was dismissed).
using Ask = std::function<std::optional<std::string>(const platform::MessageDialogRequest&)>;

// Tells the user that the store at `data_dir`/murla.db failed to open with
// `error`, offers to set a damaged one aside and does so when asked, telling
// where it went. Returns once the user has answered; the caller then ends
// the process.
void tell_user(const std::filesystem::path& data_dir, const storage::StoreError& error, const Ask& ask,
               std::chrono::system_clock::time_point now);

}  // namespace murla::store_failure
