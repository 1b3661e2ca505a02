#pragma once
// The file steps the meeting audio's jobs share (inside this folder only):
// errors with the system's texts, a look without following links, the full
// flush and the whole write at an offset.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace murla::meeting_audio::files {

Error error(std::string_view text);
Error system_error(int error_number);

bool exists_no_follow(const std::filesystem::path& path);

// The full flush: the file's data and metadata on the storage device.
// Folders on file systems that cannot flush them say EINVAL, which is
// not a failure.
Status full_flush(int fd);

// Writes every byte at `offset`, repeating interrupted and partial writes; a
// write that takes no bytes fails.
Status write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset);

// The path with every link resolved; none with the error number set when
// it cannot be resolved.
std::optional<std::filesystem::path> canonical(const std::filesystem::path& path, int& error_number);

}  // namespace murla::meeting_audio::files
