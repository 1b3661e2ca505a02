/*
 * Fetches an update image into a private folder and later hands it to the desktop, checking its
 * size and SHA-512 digest both times. The download streams into a ".partial" file while hashing,
 * and the final name appears only once length and digest agree. The install step takes nothing
 * over from the download in memory: it gets the path, digest and size from its caller, reopens the
 * file and hashes it again before starting the opener. In both steps the arguments are checked
 * before any file or network work begins.
 */
#include "commands/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "base/base64.h"
#include "base/data_dir.h"
#include "base/fs.h"
#include "base/hex.h"
#include "base/logging.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/backend_origin.h"
#include "net/http.h"
#include "platform/program_launcher.h"
#include "storage/storage.h"

namespace murla::commands::update {
namespace {

constexpr std::string_view kLogTarget = "murla::commands::update";
constexpr std::chrono::milliseconds kDownloadTimeout{300000};
constexpr std::size_t kReadBlock = 1048576;

constexpr std::string_view kSizeInvalid = "更新包大小无效";
constexpr std::string_view kDigestInvalid = "更新包 SHA-512 校验值无效";
constexpr std::string_view kSizeMismatch = "更新包大小与清单不一致";
constexpr std::string_view kNotInFolder = "更新包不在已验证的临时目录中";

Error error(std::string_view text) { return make_error(std::string(text)); }

// Zero is refused along with anything above the limit, so later code can take the expected size as
// at least one byte.
bool size_allowed(std::uint64_t size) { return size >= 1 && size <= kMaxUpdateBytes; }

// The host as the same-origin and loopback rules compare it.
std::string bare_host(const net::Url& url) {
  std::string host = ascii_lower(url.host);
  // An IPv6 host loses its brackets, so "[::1]" compares equal to the plain "::1" in the loopback
  // test.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// The partial file of a download: removed when the download does not finish.
class PartialFile {
 public:
  // The folder descriptor is borrowed, not owned: it must stay open until this object is
  // destroyed, because the destructor removes the name relative to it.
  PartialFile(int folder, std::string name, UniqueFd fd)
      : folder_(folder), name_(std::move(name)), fd_(std::move(fd)) {}
  // A copy would unlink the same name a second time, perhaps after the first had been told to keep
  // it.
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    fd_.reset();
    if (!kept_) ::unlinkat(folder_, name_.c_str(), 0);
  }
  int fd() const { return fd_.get(); }
  // Closes the descriptor only; the file is still removed on destruction unless keep() is called.
  void close() { fd_.reset(); }
  void keep() { kept_ = true; }

 private:
  int folder_;
  std::string name_;
  UniqueFd fd_;
  bool kept_ = false;
};

// One download's state while its body streams.
struct Download {
  std::filesystem::path folder_path;
  std::string partial_name;
  std::uint64_t expected_size = 0;
  // Declared before the partial file on purpose: members are destroyed in reverse order, so the
  // partial file is unlinked while this descriptor is still open.
  UniqueFd folder;
  std::optional<PartialFile> partial;
  std::uint64_t total = 0;
  Sha512 hash;
  std::optional<Error> failure;  // why the transfer was stopped

  // Returns false so that a handler can record the reason and end the transfer in one statement.
  bool stop(std::string text) {
    failure = make_error(std::move(text));
    return false;
  }

  bool on_head(std::optional<std::uint64_t> declared) {
    // A declared length that differs ends the transfer before any file is created. An absent
    // length is accepted, and the count in on_piece and after the transfer then decides.
    if (declared && *declared != expected_size) return stop(std::string(kSizeMismatch));
    auto dir = fs::ensure_private_dir(folder_path);
    if (!dir) return stop("创建临时目录失败: " + dir.error().text);
    folder = std::move(dir.value());
    // A leftover of an earlier attempt is ours to replace; whatever stands
    // there now, the new file is created afresh and never through a link.
    if (::unlinkat(folder.get(), partial_name.c_str(), 0) != 0 && errno != ENOENT) {
      return stop("创建更新文件失败: " + last_os_error());
    }
    UniqueFd fd(
        ::openat(folder.get(), partial_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return stop("创建更新文件失败: " + last_os_error());
    // From here on every early return of the download removes the partial file through this
    // object's destructor.
    partial.emplace(folder.get(), partial_name, std::move(fd));
    return true;
  }

  bool on_piece(std::span<const std::uint8_t> piece) {
    // The count is raised and tested before the write, so bytes beyond the declared size never
    // reach the disk. With an expected size of 1000 and pieces of 600 and 500, the second makes
    // the total 1100 and stops the transfer with 600 bytes written.
    total += piece.size();
    if (total > kMaxUpdateBytes || total > expected_size) return stop("更新包超出清单声明大小");
    hash.update(piece);
    if (const std::error_code ec = fs::write_all(partial->fd(), piece)) {
      return stop("写入更新文件失败: " + os_error_text(ec.value()));
    }
    return true;
  }
};

}  // namespace

std::filesystem::path update_dir() {
  std::filesystem::path cache;
  // Only an absolute path counts; a relative or empty value falls through to HOME, which is held
  // to the same rule. With XDG_CACHE_HOME unset and HOME=/home/u, the folder lies under
  // /home/u/.cache.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = std::filesystem::path(home) / ".cache";
  } else {
    cache = ".cache";
  }
  return cache / kAppIdentifier / "murla-update";
}

Result<net::Url> validated_update_url(std::string_view update_url, std::string_view backend_origin) {
  auto url = net::parse_url(update_url);
  if (!url) return error("更新地址无效");
  auto origin = net::parse_url(backend_origin);
  if (!origin) return error("Murla 服务地址无效");
  const std::string host = bare_host(*url);
  const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "::1";
  // Plain HTTP is accepted for the three loopback spellings alone; every other host needs HTTPS.
  if (url->scheme != "https" && !(url->scheme == "http" && loopback)) return error("更新地址必须使用 HTTPS");
  if (url->scheme != origin->scheme || host != bare_host(*origin) ||
      url->port_or_default() != origin->port_or_default()) {
    return error("更新地址必须与 Murla 服务同源");
  }
  if (url->has_credentials() || url->query || url->fragment || url->path.size() < kReleasePath.size() ||
      !url->path.starts_with(kReleasePath)) {
    return error("更新地址不符合 Murla 发布路径");
  }
  return std::move(*url);
}

Result<std::string> safe_update_filename(const net::Url& url) {
  const std::string_view path = url.path;
  // Without any slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
  // name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  // The name becomes a file name in the update folder, so it may hold neither a separator nor a
  // percent escape such as "%2F". The leading-dot rule also refuses a bare ".dmg", which passes
  // the length test.
  if (name.size() <= 3 || !name.ends_with(".dmg") || name.front() == '.' || !allowed) return error("更新包文件名无效");
  return std::string(name);
}

bool valid_expected_sha512(std::string_view expected) {
  const std::string_view text = trim_unicode(expected);
  // Hex has to be tried first: 128 hex digits are also valid base64 characters, but would decode
  // to 96 bytes and fail the 64-byte test below.
  if (text.size() == 128 && std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; }))
    return true;
  const auto decoded = decode_base64_strict(text);
  return decoded && decoded->size() == 64;
}

// Expects text that valid_expected_sha512 accepted and tells the two spellings apart by the same
// test. Hex matches in either case; base64 is case-sensitive and must equal the padded encoding of
// the digest.
bool sha512_digest_matches(const Sha512Digest& digest, std::string_view expected) {
  const std::string_view text = trim_unicode(expected);
  if (text.size() == 128 && std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; }))
    return ascii_lower(text) == hex_lower(digest);
  return text == encode_base64(digest);
}

Result<std::string> download_update(murla::storage::Storage& store, const std::filesystem::path& folder,
                                    std::string_view url, std::string_view sha512, std::uint64_t size) {
  if (!size_allowed(size)) return error(kSizeInvalid);
  if (!valid_expected_sha512(sha512)) return error(kDigestInvalid);
  const std::string origin = storage::trusted_origin_text(store);
  auto checked = validated_update_url(url, origin);
  if (!checked) return checked.take_error();
  auto name = safe_update_filename(*checked);
  if (!name) return name.take_error();
  const std::string final_name = name.value();
  // "Murla-0.0.78.dmg" is written as "Murla-0.0.78.dmg.partial".
  const std::string partial_name = final_name + ".partial";

  Download download;
  download.folder_path = folder;
  download.partial_name = partial_name;
  download.expected_size = size;
  // The handlers hold a reference to the download state, which therefore has to outlive the
  // streaming call below.
  net::HttpStreamHandler handler{
      [&download](int, std::optional<std::uint64_t> declared) { return download.on_head(declared); },
      [&download](std::span<const std::uint8_t> piece) { return download.on_piece(piece); }};

  net::HttpRequest request;
  // The request is built from the parsed URL that passed the checks, not from the caller's text.
  request.url = checked->serialize();
  request.timeout = kDownloadTimeout;
  log::info(kLogTarget, "Update download started: {}", final_name);
  auto reply = net::perform_streaming(request, handler);
  // Asked before the reply, because a reason recorded by a handler is more exact than the error of
  // a transfer that was cut off.
  if (download.failure) return *download.failure;
  if (!reply) {
    const net::HttpError& failure = reply.error();
    switch (failure.kind) {
      case net::HttpFailure::Setup: return make_error("初始化下载客户端失败: " + failure.detail);
      case net::HttpFailure::Transport: return make_error("下载失败: " + failure.detail);
      case net::HttpFailure::TooLarge:
      case net::HttpFailure::BodyRead: return make_error("读取更新数据失败: " + failure.detail);
    }
  }
  if (reply->status < 200 || reply->status > 299) {
    return make_error("下载失败: HTTP " + net::status_with_reason(reply->status));
  }
  if (!download.partial) {
    // A 2xx answer always passes through the head; an empty body is short.
    return error(kSizeMismatch);
  }
  PartialFile& partial = *download.partial;
  // Excess bytes were already stopped in on_piece, so this catches a body that ended early, such
  // as 900 bytes of 1000.
  if (download.total != size) return error(kSizeMismatch);
  // The data is flushed before the rename, so that after a crash the final name does not stand for
  // contents that never reached the disk.
  if (::fsync(partial.fd()) != 0) return make_error("同步更新文件失败: " + last_os_error());
  // The file as it now stands on disk must hold exactly what was hashed.
  struct stat info {};
  if (::fstat(partial.fd(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size) {
    return error(kSizeMismatch);
  }
  // Closed but not yet kept: a digest mismatch or a failed rename below still removes the file.
  partial.close();
  if (!sha512_digest_matches(download.hash.finish(), sha512)) {
    log::warn(kLogTarget, "Update download failed its SHA-512 check: {}", final_name);
    return error("更新包 SHA-512 校验失败");
  }
  // Source and target are in the same folder, so the rename is atomic and replaces an earlier
  // download of the same name in one step.
  if (::renameat(download.folder.get(), partial_name.c_str(), download.folder.get(), final_name.c_str()) != 0) {
    return make_error("完成更新文件失败: " + last_os_error());
  }
  // Called only after the rename succeeded, when there is no partial name left to remove. The
  // folder is then synced so that the new entry lasts too; the result of that sync does not change
  // the answer.
  partial.keep();
  ::fsync(download.folder.get());
  log::info(kLogTarget, "Update download verified: {}", final_name);
  return utf8_lossy((folder / final_name).string());
}

Status install_downloaded_update(const std::filesystem::path& folder, platform::ProgramLauncher& launcher,
                                 std::string_view file_path, std::string_view sha512, std::uint64_t size) {
  if (!size_allowed(size)) return error(kSizeInvalid);
  if (!valid_expected_sha512(sha512)) return error(kDigestInvalid);
  const auto extension = file_extension(file_path);
  if (!extension || *extension != "dmg") return error("更新包不是有效的 DMG 文件");
  std::error_code ec;
  // Both paths are resolved before they are compared, so links and ".." cannot make an outside
  // file look like a member of the folder. The file must be a direct child: one in a subfolder has
  // another parent and is refused.
  const std::filesystem::path canonical_folder = std::filesystem::canonical(folder, ec);
  if (ec) return error("更新临时目录不可用");
  const std::filesystem::path canonical_file = std::filesystem::canonical(std::filesystem::path(file_path), ec);
  if (ec) return error("更新包文件不存在");
  if (canonical_file.parent_path() != canonical_folder || !std::filesystem::is_regular_file(canonical_file, ec)) {
    return error(kNotInFolder);
  }

  // The folder must still be this user's private one, and the file is read
  // and checked through the very descriptor that was opened, never through
  // a link.
  auto dir = fs::ensure_private_dir(canonical_folder);
  if (!dir) return error(kNotInFolder);
  const std::string name = canonical_file.filename().string();
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO, which the
  // regular-file test below then refuses. O_NOFOLLOW fails with ELOOP if the name has become a
  // link since it was resolved.
  UniqueFd file(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ELOOP) return error(kNotInFolder);
    return make_error("打开更新包校验失败: " + last_os_error());
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return make_error("读取更新包信息失败: " + last_os_error());
  // The descriptor is examined, not the path, so the type, owner and size belong to the file that
  // is hashed below.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return error(kNotInFolder);
  if (static_cast<std::uint64_t>(info.st_size) != size) return error(kSizeMismatch);

  Sha512 hash;
  std::vector<std::uint8_t> block(kReadBlock);
  std::uint64_t total = 0;
  for (;;) {
    // A read may return less than a block, so the loop runs to end of file and hashes just the
    // bytes received. A file of 2500000 bytes can arrive as 1048576, 1048576 and 402848.
    const ssize_t n = ::read(file.get(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error("读取更新包校验失败: " + last_os_error());
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    hash.update(std::span(block.data(), static_cast<std::size_t>(n)));
  }
  // The bytes read are counted again because the file could have changed length after fstat.
  if (total != size || !sha512_digest_matches(hash.finish(), sha512)) {
    log::warn(kLogTarget, "Update image failed its check before opening: {}", name);
    return error("更新包在安装前完整性复验失败");
  }
  file.reset();

  // The opener is looked up only once the digest has matched, so an image that fails the check is
  // never passed to a program.
  const auto program = launcher.find("xdg-open");
  if (!program) return make_error("打开更新包失败: xdg-open not found");
  if (auto started = launcher.start(*program, {utf8_lossy(canonical_file.string())}); !started) {
    return make_error("打开更新包失败: " + started.error().text);
  }
  log::info(kLogTarget, "Update image handed to the desktop: {}", name);
  return {};
}

}  // namespace murla::commands::update

namespace murla::commands::update::ops {

// Both commands take the folder from update_dir(), so the install step looks where the download
// wrote as long as the environment is the same.
bridge::CommandOutcome download_update(bridge::CommandCall& call) {
  return bridge::text_outcome(update::download_update(call.state<murla::storage::Storage>(), update_dir(),
                                                      call.text("url"), call.text("sha512"), call.u64("size")));
}

bridge::CommandOutcome install_downloaded_update(bridge::CommandCall& call) {
  auto installed = update::install_downloaded_update(update_dir(), platform::system_program_launcher(),
                                                     call.text("filePath"), call.text("sha512"), call.u64("size"));
  if (!installed) return installed.take_error();
  return Json(nullptr);
}

}  // namespace murla::commands::update::ops
