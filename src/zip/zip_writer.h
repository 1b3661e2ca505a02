#pragma once
// A streaming zip writer over a file the caller has opened: entries are
// written one after the other, the central directory at the end. No
// encryption, no archive comment, no extra fields. Errors carry the
// operating system's text of the file operation that failed.

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"

namespace murla::zip {

// The zip date and time fields (MS-DOS format) of a moment, taken in UTC.
// Moments before 1980 are written as 1980-01-01 00:00:00.
std::uint32_t dos_date_time_utc(std::time_t moment);

class ZipWriter {
 public:
  enum class Method { Deflate, Stored };

  // Begins an archive at the current position of `fd`, which must stay open
  // and seekable until finish(); the writer never closes it. Every entry
  // carries `modified` as its modification time.
  static Result<ZipWriter> begin(int fd, std::time_t modified);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Starts an entry (ending the one before); Deflate uses zlib's default level.
  Status begin_entry(std::string_view name, Method method);
  Status write(std::span<const std::uint8_t> bytes);
  Status write(std::string_view bytes);
  // Ends the last entry and writes the central directory.
  Status finish();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  Error failure(int code) const;

  std::unique_ptr<State> state_;
};

}  // namespace murla::zip
