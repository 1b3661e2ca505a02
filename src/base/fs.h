#pragma once
// Private files and folders: files 0600 written under a temporary name and
// renamed into place, folders 0700 that belong to this user, symbolic links
// refused; and folder listings that pass over entries the system cannot read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "base/unique_fd.h"

namespace murla::fs {

// Why a path could not be used: a symbolic link stands in its place, it
// belongs to another user, or the operating system refused (the text is then
// the system's, "No such file or directory (os error 2)").
struct FileError {
  enum class Kind { SymbolicLink, ForeignOwner, System };
  Kind kind = Kind::System;
  std::string text;
};

template <class T>
using FileResult = Result<T, FileError>;

// Whether a symbolic link stands at the path itself (a status that cannot be
// read counts as no link).
bool is_symlink(const std::filesystem::path& path);

// Writes every byte to `fd`, repeating interrupted and partial writes. The
// error of the failed write, or none.
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes);
std::error_code write_all(int fd, std::string_view bytes);

// The folder at `path`, created with its missing parents when it is missing,
// opened without following a link, owned by this user and set to mode 0700.
// Answers the open folder.
FileResult<UniqueFd> ensure_private_dir(const std::filesystem::path& path);

// The existing folder at `path`, opened without following a link in its
// place; a folder of another user is refused. Nothing is created or changed.
FileResult<UniqueFd> open_own_dir(const std::filesystem::path& path);

// The file `name` of the folder `folder`, opened for reading without
// following a symbolic link at the folder or at the file; a folder of
// another user, and anything there that is not a regular file of this user,
// is refused (a pipe or a device is never waited on).
FileResult<UniqueFd> open_own_regular_file(const std::filesystem::path& folder, std::string_view name);

// Everything the open file `fd` holds from `offset` to the end it has now,
// read in one pass (a file still being written may have grown meanwhile;
// what was appended after is left for the next read).
FileResult<std::string> read_to_end(int fd, std::uint64_t offset = 0);

// A private file being written: a temporary file (mode 0600) beside its final
// path, renamed over that path by commit(). Until then the final path keeps
// whatever stood there, and destroying the writer removes the temporary file,
// so a failure at any point leaves no partial file behind and loses nothing.
class PrivateFileWriter {
 public:
  // Refuses a symbolic link at `path` and anything there that is not a
  // regular file; a folder gives "Is a directory (os error 21)".
  static FileResult<PrivateFileWriter> create(std::filesystem::path path);

  PrivateFileWriter(PrivateFileWriter&& other) noexcept;
  PrivateFileWriter& operator=(PrivateFileWriter&&) = delete;
  PrivateFileWriter(const PrivateFileWriter&) = delete;
  ~PrivateFileWriter();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Flushes the file to the storage device, closes it, renames it over the
  // final path and flushes the folder. On failure the temporary file goes
  // when the writer does.
  Status commit();

 private:
  PrivateFileWriter(std::filesystem::path path, std::filesystem::path temporary, UniqueFd fd)
      : path_(std::move(path)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  std::filesystem::path temporary_;  // empty once renamed, or after a move
  UniqueFd fd_;
};

// The whole of `bytes` as the private file at `path`, through a writer.
FileResult<void> write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
FileResult<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// One entry of a folder listing: its name and the type the listing gives
// (DT_REG, DT_DIR, ..., DT_UNKNOWN when the file system does not say).
struct FolderEntry {
  const char* name;
  unsigned char type;
};

// Calls `visit` with the folder's descriptor and each entry of the open
// folder `folder_fd` but "." and "..", in the order the file system lists
// them. An entry the system fails to read is passed over and the listing goes
// on; it ends when the system makes no progress past a failure. Returns false
// when the folder cannot be listed at all.
bool for_each_entry(int folder_fd, const std::function<void(int folder_fd, const FolderEntry& entry)>& visit);

}  // namespace murla::fs
