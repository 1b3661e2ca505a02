#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/logging.h"
#include "base/os_error.h"

namespace murla::fs {
namespace {

constexpr std::string_view kTarget = "murla::fs";

FileError system_error(int error_number) { return FileError{FileError::Kind::System, os_error_text(error_number)}; }

FileError link_error(const std::filesystem::path& path) {
  return FileError{FileError::Kind::SymbolicLink, path.string() + " is a symbolic link"};
}

// The folder a path lies in, for creating entries beside it.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Flushes a folder, so that a rename in it survives a crash. File systems
// that cannot flush a folder say EINVAL; that is not a failure.
Status sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return make_error(last_os_error());
  while (::fsync(fd.get()) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL) break;
    return make_error(last_os_error());
  }
  return {};
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool is_symlink(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code write_all(int fd, std::string_view bytes) {
  return write_all(fd,
                   std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

FileResult<UniqueFd> ensure_private_dir(const std::filesystem::path& path) {
  if (fs::is_symlink(path)) return link_error(path);
  if (const auto parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return system_error(ec.value());
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
  auto fd = open_own_dir(path);
  if (!fd) return fd;
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return system_error(errno);
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd->get(), 0700) != 0) return system_error(errno);
  return fd;
}

FileResult<UniqueFd> open_own_dir(const std::filesystem::path& path) {
  // Opened without following, so that a link planted after any check is
  // refused too; the owner is then read on the folder itself.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // A link with O_DIRECTORY gives "Not a directory", as a file does.
    const int failure = errno;
    return failure == ELOOP || fs::is_symlink(path) ? link_error(path) : system_error(failure);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_error(errno);
  if (info.st_uid != ::geteuid()) {
    return FileError{FileError::Kind::ForeignOwner, "the folder " + path.string() + " belongs to another user"};
  }
  return fd;
}

FileResult<UniqueFd> open_own_regular_file(const std::filesystem::path& folder, std::string_view name) {
  auto dir = open_own_dir(folder);
  if (!dir) return dir.take_error();
  const std::string file(name);
  UniqueFd fd(::openat(dir->get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == ELOOP ? link_error(folder / file) : system_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_error(errno);
  if (!S_ISREG(info.st_mode)) return system_error(EINVAL);
  if (info.st_uid != ::geteuid()) {
    return FileError{FileError::Kind::ForeignOwner,
                     "the file " + (folder / file).string() + " belongs to another user"};
  }
  return fd;
}

FileResult<std::string> read_to_end(int fd, std::uint64_t offset) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return system_error(errno);
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  std::string out(size > offset ? static_cast<std::size_t>(size - offset) : 0, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) break;  // cut shorter meanwhile
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

FileResult<PrivateFileWriter> PrivateFileWriter::create(std::filesystem::path path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return link_error(path);
    if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
    // A pipe, socket or device is not replaced by a file.
    if (!S_ISREG(info.st_mode)) return system_error(EEXIST);
  }
  const std::filesystem::path folder = folder_of(path);
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return system_error(errno);
  PrivateFileWriter writer(std::move(path), std::filesystem::path(pattern), std::move(fd));
  // mkostemp asks for 0600, which the file-creation mask may still narrow.
  if (::fchmod(writer.fd(), 0600) != 0) return system_error(errno);
  return writer;
}

PrivateFileWriter::PrivateFileWriter(PrivateFileWriter&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, {})), fd_(std::move(other.fd_)) {}

PrivateFileWriter::~PrivateFileWriter() {
  fd_.reset();
  if (temporary_.empty()) return;
  if (::unlink(temporary_.c_str()) != 0 && errno != ENOENT) {
    log::warn(kTarget, "could not remove the unfinished file {}: {}", temporary_.string(), last_os_error());
  }
}

Status PrivateFileWriter::commit() {
  while (::fsync(fd_.get()) != 0) {
    if (errno != EINTR) return make_error(last_os_error());
  }
  if (::close(fd_.release()) != 0) return make_error(last_os_error());
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return make_error(last_os_error());
  temporary_.clear();
  return sync_folder(folder_of(path_));
}

FileResult<void> write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto writer = PrivateFileWriter::create(path);
  if (!writer) return writer.take_error();
  if (const auto error = write_all(writer->fd(), bytes)) return system_error(error.value());
  if (auto committed = writer->commit(); !committed) return FileError{FileError::Kind::System, committed.error().text};
  return {};
}

FileResult<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_private_file(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool for_each_entry(int folder_fd, const std::function<void(int folder_fd, const FolderEntry& entry)>& visit) {
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0) return false;
  std::unique_ptr<DIR, CloseDir> listing(::fdopendir(listing_fd));
  if (!listing) {
    ::close(listing_fd);
    return false;
  }
  ::rewinddir(listing.get());
  // Where the listing stood at a failure with no entry read since: a second
  // failure there means the system cannot get past it.
  off_t stuck_at = -1;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno == 0) return true;
      const off_t at = ::lseek(listing_fd, 0, SEEK_CUR);
      if (at < 0 || at == stuck_at) return true;
      stuck_at = at;
      continue;
    }
    stuck_at = -1;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    visit(folder_fd, FolderEntry{entry->d_name, entry->d_type});
  }
}

}  // namespace murla::fs
