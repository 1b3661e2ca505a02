#pragma once
// The build step that turns the web build's output folder into the embedded
// asset table: page preparation (style nonces, inline-script hashes), script
// hashes, brotli compression and the generated C++ source.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace murla::embed {

struct PreparedPage {
  std::string html;                         // the page with a nonce attribute on every style element
  std::vector<std::string> inline_scripts;  // the text of every script element without src, in order
};

// Gives each <style> element the attribute nonce="<placeholder>" (replacing
// a nonce it already has) and collects the inline scripts. Comments and the
// text of script, style, title and textarea elements are not looked into.
PreparedPage prepare_page(std::string_view html, std::string_view style_nonce_placeholder);

// "'sha256-<base64 of the SHA-256 digest of bytes>'".
std::string sha256_hash_source(std::string_view bytes);

enum class CompressionMode { Generic, Text, Font };
CompressionMode compression_mode_for(std::string_view key);

// A complete brotli stream of bytes at quality 11.
Result<std::string> brotli_compress(std::string_view bytes, CompressionMode mode);

struct BundleFile {
  std::string key;  // "/" + path relative to the folder
  std::size_t plain_size = 0;
  std::string compressed;
};

struct BundlePage {
  std::string key;
  std::vector<std::string> inline_script_hashes;
};

struct Bundle {
  std::vector<BundleFile> files;           // sorted by key
  std::vector<std::string> script_hashes;  // of the .js files, in key order
  std::vector<BundlePage> pages;           // every .html file, in key order
};

// True for keys the bundle leaves out: anything with a path component that
// starts with "." (build stamps, editor files).
bool is_hidden(std::string_view relative_path);

// Reads every file below dist (hidden ones excepted) and prepares, hashes and
// compresses it.
Result<Bundle> bundle_folder(const std::filesystem::path& dist);

// The C++ source that defines `qualified_function` (e.g.
// "murla::platform::embedded_web_assets") returning the bundle's table.
Result<std::string> generate_source(const Bundle& bundle, std::string_view qualified_function);

}  // namespace murla::embed
