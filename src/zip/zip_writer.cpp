#include "zip/zip_writer.h"

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <utility>

#include "base/fs.h"
#include "base/os_error.h"

namespace murla::zip {
namespace {

// Chunks handed to the zip library, whose write call takes an unsigned length.
constexpr std::size_t kChunk = 1 << 20;

// The file the archive goes to, as the zip library's I/O functions see it.
// The first operating-system error is kept for the error text.
struct FdStream {
  int fd = -1;
  int error = 0;

  void fail(int number) {
    if (error == 0) error = number;
  }
};

voidpf open_stream(voidpf opaque, const void*, int) { return opaque; }

uLong read_stream(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<FdStream*>(stream);
  uLong done = 0;
  while (done < size) {
    const ssize_t n = ::read(s->fd, static_cast<char*>(buf) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      s->fail(errno);
      break;
    }
    if (n == 0) break;
    done += static_cast<uLong>(n);
  }
  return done;
}

uLong write_stream(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* s = static_cast<FdStream*>(stream);
  if (const auto error = fs::write_all(s->fd, std::span(static_cast<const std::uint8_t*>(buf), size))) {
    s->fail(error.value());
    return 0;
  }
  return size;
}

ZPOS64_T tell_stream(voidpf, voidpf stream) {
  auto* s = static_cast<FdStream*>(stream);
  const off_t at = ::lseek(s->fd, 0, SEEK_CUR);
  if (at < 0) {
    s->fail(errno);
    return static_cast<ZPOS64_T>(-1);
  }
  return static_cast<ZPOS64_T>(at);
}

long seek_stream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<FdStream*>(stream);
  int whence = SEEK_SET;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR)
    whence = SEEK_CUR;
  else if (origin == ZLIB_FILEFUNC_SEEK_END)
    whence = SEEK_END;
  if (::lseek(s->fd, static_cast<off_t>(offset), whence) < 0) {
    s->fail(errno);
    return -1;
  }
  return 0;
}

// The descriptor belongs to the caller.
int close_stream(voidpf, voidpf) { return 0; }

int error_stream(voidpf, voidpf stream) { return static_cast<FdStream*>(stream)->error != 0 ? 1 : 0; }

}  // namespace

std::uint32_t dos_date_time_utc(std::time_t moment) {
  std::tm utc{};
  if (::gmtime_r(&moment, &utc) == nullptr || utc.tm_year < 80) {
    return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  }
  const auto year = static_cast<std::uint32_t>(std::min(utc.tm_year - 80, 127));
  return (year << 25) | (static_cast<std::uint32_t>(utc.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(utc.tm_mday) << 16) | (static_cast<std::uint32_t>(utc.tm_hour) << 11) |
         (static_cast<std::uint32_t>(utc.tm_min) << 5) | (static_cast<std::uint32_t>(utc.tm_sec) / 2);
}

struct ZipWriter::State {
  FdStream stream;
  zipFile zip = nullptr;
  std::uint32_t dos_time = 0;
  bool entry_open = false;

  ~State() {
    // An archive that was not finished is abandoned: the library frees what
    // it holds, and the central directory it would write goes nowhere (the
    // descriptor may already be closed, or even reused by another file).
    if (zip != nullptr) {
      stream.fd = -1;
      (void)zipClose(zip, nullptr);
    }
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::begin(int fd, std::time_t modified) {
  auto state = std::make_unique<State>();
  state->stream.fd = fd;
  state->dos_time = dos_date_time_utc(modified);
  zlib_filefunc64_def io{};
  io.zopen64_file = &open_stream;
  io.zread_file = &read_stream;
  io.zwrite_file = &write_stream;
  io.ztell64_file = &tell_stream;
  io.zseek64_file = &seek_stream;
  io.zclose_file = &close_stream;
  io.zerror_file = &error_stream;
  io.opaque = &state->stream;
  state->zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
  ZipWriter writer(std::move(state));
  if (writer.state_->zip == nullptr) return writer.failure(ZIP_ERRNO);
  return writer;
}

Error ZipWriter::failure(int code) const {
  if (state_->stream.error != 0) return make_error(os_error_text(state_->stream.error));
  // The library failed without a file operation failing (memory, zlib).
  return make_error("导出异常: zip writer error " + std::to_string(code));
}

Status ZipWriter::begin_entry(std::string_view name, Method method) {
  if (state_->entry_open) {
    state_->entry_open = false;
    if (const int code = zipCloseFileInZip(state_->zip); code != ZIP_OK) return failure(code);
  }
  zip_fileinfo info{};
  info.dosDate = state_->dos_time;
  const std::string entry_name(name);
  const bool deflate = method == Method::Deflate;
  const int code = zipOpenNewFileInZip3_64(state_->zip, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                           deflate ? Z_DEFLATED : 0, deflate ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS,
                                           DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0);
  if (code != ZIP_OK) return failure(code);
  state_->entry_open = true;
  return {};
}

Status ZipWriter::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kChunk);
    if (const int code = zipWriteInFileInZip(state_->zip, bytes.data(), static_cast<unsigned>(n)); code != ZIP_OK) {
      return failure(code);
    }
    bytes = bytes.subspan(n);
  }
  return {};
}

Status ZipWriter::write(std::string_view bytes) {
  return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status ZipWriter::finish() {
  if (state_->entry_open) {
    state_->entry_open = false;
    if (const int code = zipCloseFileInZip(state_->zip); code != ZIP_OK) return failure(code);
  }
  zipFile zip = std::exchange(state_->zip, nullptr);
  if (const int code = zipClose(zip, nullptr); code != ZIP_OK) return failure(code);
  // The library reports some failed writes only through the stream.
  if (state_->stream.error != 0) return failure(ZIP_ERRNO);
  return {};
}

}  // namespace murla::zip
