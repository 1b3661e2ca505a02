#pragma once
// Update images: downloaded from the trusted workspace origin's release path
// into a private folder of this user, checked against the manifest's size and
// SHA-512 while they stream, checked once more before they are handed to the
// desktop's handler for the file (through xdg-open). Nothing is replaced
// automatically and no update state is kept between calls.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/sha512.h"
#include "bridge/command.h"
#include "net/url.h"

namespace murla::storage {
class Storage;
}
namespace murla::platform {
class ProgramLauncher;
}

namespace murla::commands::update {

inline constexpr std::uint64_t kMaxUpdateBytes = 1073741824;
inline constexpr std::string_view kReleasePath = "/api/desktop-updates/macos/arm64/";

// The download folder: "murla-update" in this user's cache folder
// ($XDG_CACHE_HOME when absolute, else ~/.cache, joined with
// "com.murla.desktop"). Created with mode 0700 by the download; a folder
// there that is a link or belongs to someone else is refused.
std::filesystem::path update_dir();

// The update URL when it is an https (or loopback http) address of the same
// origin as `backend_origin`, without credentials, query or fragment, on the
// release path.
Result<net::Url> validated_update_url(std::string_view update_url, std::string_view backend_origin);
// The last path segment as written: longer than 3 characters, ending in
// ".dmg", not beginning with ".", only ASCII letters, digits, ".", "_", "-".
Result<std::string> safe_update_filename(const net::Url& url);

// 128 hexadecimal digits, or padded standard base64 of 64 bytes (after
// trimming white space).
bool valid_expected_sha512(std::string_view expected);
// Hex is compared without regard to case, base64 exactly.
bool sha512_digest_matches(const Sha512Digest& digest, std::string_view expected);

// download_update: the verified image's full path.
Result<std::string> download_update(murla::storage::Storage& store, const std::filesystem::path& folder,
                                    std::string_view url, std::string_view sha512, std::uint64_t size);

// install_downloaded_update: checks the image in `folder` again and starts
// the desktop's handler with its canonical path as the one argument.
Status install_downloaded_update(const std::filesystem::path& folder, platform::ProgramLauncher& launcher,
                                 std::string_view file_path, std::string_view sha512, std::uint64_t size);

}  // namespace murla::commands::update

// The operations of this group's commands, as the command table lists them.
namespace murla::commands::update::ops {

bridge::CommandOutcome download_update(bridge::CommandCall& call);
bridge::CommandOutcome install_downloaded_update(bridge::CommandCall& call);

}  // namespace murla::commands::update::ops
