#include "tools/web_bundle.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/base64.h"
#include "base/sha256.h"
#include "base/text.h"
#include "platform/assets/embedded_assets.h"

namespace murla::embed {
namespace {

namespace fs = std::filesystem;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_extension(std::string_view key, std::initializer_list<std::string_view> extensions) {
  const auto ext = file_extension(key);
  if (!ext) return false;
  const std::string lowered = ascii_lower(*ext);
  return std::find(extensions.begin(), extensions.end(), lowered) != extensions.end();
}

// ---- HTML ----------------------------------------------------------------

struct Attribute {
  std::string name;       // lower case
  std::size_t begin = 0;  // the whole attribute text, name to end of value
  std::size_t end = 0;
};

struct StartTag {
  std::string name;                // lower case
  std::size_t attributes_end = 0;  // just after the name or the last attribute
  std::size_t end = 0;             // just after '>'
  std::vector<Attribute> attributes;

  const Attribute* attribute(std::string_view wanted) const {
    for (const Attribute& a : attributes) {
      if (a.name == wanted) return &a;
    }
    return nullptr;
  }
};

// The start tag whose '<' is at `lt`; nullopt when it never ends.
std::optional<StartTag> parse_start_tag(std::string_view html, std::size_t lt) {
  const std::size_t n = html.size();
  StartTag tag;
  std::size_t i = lt + 1;
  while (i < n && !is_blank(html[i]) && html[i] != '/' && html[i] != '>') ++i;
  tag.name = ascii_lower(html.substr(lt + 1, i - lt - 1));
  tag.attributes_end = i;
  for (;;) {
    while (i < n && (is_blank(html[i]) || html[i] == '/')) ++i;
    if (i >= n) return std::nullopt;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    const std::size_t begin = i;
    while (i < n && !is_blank(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
    if (i == begin) {  // a stray '='
      ++i;
      continue;
    }
    std::string name = ascii_lower(html.substr(begin, i - begin));
    std::size_t j = i;
    while (j < n && is_blank(html[j])) ++j;
    if (j < n && html[j] == '=') {
      ++j;
      while (j < n && is_blank(html[j])) ++j;
      if (j < n && (html[j] == '"' || html[j] == '\'')) {
        const std::size_t close = html.find(html[j], j + 1);
        if (close == std::string_view::npos) return std::nullopt;
        i = close + 1;
      } else {
        while (j < n && !is_blank(html[j]) && html[j] != '>') ++j;
        i = j;
      }
    }
    tag.attributes.push_back(Attribute{std::move(name), begin, i});
    tag.attributes_end = i;
  }
}

// Where the end tag "</name" of a raw-text element starts, or npos.
std::size_t find_end_tag(std::string_view html, std::string_view name, std::size_t from) {
  const std::size_t n = html.size();
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (after > n) return std::string_view::npos;
    if (ascii_lower(html.substr(at + 2, name.size())) != name) continue;
    if (after == n || is_blank(html[after]) || html[after] == '/' || html[after] == '>') return at;
  }
  return std::string_view::npos;
}

bool is_raw_text_element(std::string_view name) {
  return name == "script" || name == "style" || name == "title" || name == "textarea";
}

// ---- owning handles --------------------------------------------------------

struct EncoderDeleter {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};
using EncoderPtr = std::unique_ptr<BrotliEncoderState, EncoderDeleter>;

// ---- generated source --------------------------------------------------------

// A C++ string literal; anything but printable ASCII goes as an octal escape.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      const char digits[] = {'\\', static_cast<char>('0' + ((c >> 6) & 7)), static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
      out.append(digits, sizeof digits);
    }
  }
  out += '"';
  return out;
}

bool is_identifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("cannot read " + path.string());
  return bytes;
}

}  // namespace

PreparedPage prepare_page(std::string_view html, std::string_view style_nonce_placeholder) {
  PreparedPage page;
  std::string& out = page.html;
  out.reserve(html.size() + 64);
  const std::size_t n = html.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, lt - i));
    if (html.substr(lt, 4) == "<!--") {
      const std::size_t close = html.find("-->", lt + 2);
      const std::size_t end = close == std::string_view::npos ? n : close + 3;
      out.append(html.substr(lt, end - lt));
      i = end;
      continue;
    }
    if (lt + 1 >= n || !is_ascii_letter(html[lt + 1])) {
      out += '<';
      i = lt + 1;
      continue;
    }
    const std::optional<StartTag> tag = parse_start_tag(html, lt);
    if (!tag) {
      out.append(html.substr(lt));
      break;
    }
    if (tag->name == "style") {
      const std::string nonce = "nonce=\"" + std::string(style_nonce_placeholder) + "\"";
      if (const Attribute* existing = tag->attribute("nonce")) {
        out.append(html.substr(lt, existing->begin - lt));
        out += nonce;
        out.append(html.substr(existing->end, tag->end - existing->end));
      } else {
        out.append(html.substr(lt, tag->attributes_end - lt));
        out += ' ';
        out += nonce;
        out.append(html.substr(tag->attributes_end, tag->end - tag->attributes_end));
      }
    } else {
      out.append(html.substr(lt, tag->end - lt));
    }
    i = tag->end;
    if (is_raw_text_element(tag->name)) {
      std::size_t text_end = find_end_tag(html, tag->name, i);
      if (text_end == std::string_view::npos) text_end = n;
      const std::string_view text = html.substr(i, text_end - i);
      out.append(text);
      if (tag->name == "script" && tag->attribute("src") == nullptr) page.inline_scripts.emplace_back(text);
      i = text_end;
    }
  }
  return page;
}

std::string sha256_hash_source(std::string_view bytes) { return "'sha256-" + encode_base64(sha256(bytes)) + "'"; }

CompressionMode compression_mode_for(std::string_view key) {
  if (has_extension(key, {"html", "htm", "js", "mjs", "css", "svg", "json", "map", "txt"}))
    return CompressionMode::Text;
  if (has_extension(key, {"woff", "woff2", "ttf", "otf"})) return CompressionMode::Font;
  return CompressionMode::Generic;
}

Result<std::string> brotli_compress(std::string_view bytes, CompressionMode mode) {
  EncoderPtr encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!encoder) return make_error("cannot create a brotli encoder");
  const BrotliEncoderMode brotli_mode = mode == CompressionMode::Text   ? BROTLI_MODE_TEXT
                                        : mode == CompressionMode::Font ? BROTLI_MODE_FONT
                                                                        : BROTLI_MODE_GENERIC;
  if (!BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 11) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, BROTLI_DEFAULT_WINDOW) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_MODE, brotli_mode) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_SIZE_HINT,
                                 static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30)))) {
    return make_error("cannot configure the brotli encoder");
  }
  std::string out;
  std::size_t available_in = bytes.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::uint8_t buffer[1 << 16];
  while (!BrotliEncoderIsFinished(encoder.get())) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                     &next_out, nullptr)) {
      return make_error("brotli compression failed");
    }
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  return out;
}

bool is_hidden(std::string_view relative_path) {
  std::size_t start = 0;
  while (start < relative_path.size()) {
    if (relative_path[start] == '.') return true;
    const std::size_t slash = relative_path.find('/', start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

Result<Bundle> bundle_folder(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) return make_error(dist.string() + " is not a folder");

  std::vector<std::pair<std::string, fs::path>> entries;  // key, file
  fs::recursive_directory_iterator it(dist, ec);
  if (ec) return make_error("cannot list " + dist.string() + ": " + ec.message());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return make_error("cannot list " + dist.string() + ": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    const std::string relative = it->path().lexically_relative(dist).generic_string();
    if (is_hidden(relative)) continue;
    entries.emplace_back("/" + relative, it->path());
  }
  if (ec) return make_error("cannot list " + dist.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end());

  Bundle bundle;
  for (const auto& [key, path] : entries) {
    auto bytes = read_file(path);
    if (!bytes) return bytes.take_error();
    std::string plain = std::move(*bytes);
    if (has_extension(key, {"html", "htm"})) {
      PreparedPage page = prepare_page(plain, platform::kStyleNoncePlaceholder);
      BundlePage entry{key, {}};
      for (const std::string& script : page.inline_scripts) {
        entry.inline_script_hashes.push_back(sha256_hash_source(script));
      }
      bundle.pages.push_back(std::move(entry));
      plain = std::move(page.html);
    } else if (has_extension(key, {"js"})) {
      bundle.script_hashes.push_back(sha256_hash_source(plain));
    }
    auto compressed = brotli_compress(plain, compression_mode_for(key));
    if (!compressed) return make_error(key + ": " + compressed.error().text);
    bundle.files.push_back(BundleFile{key, plain.size(), std::move(*compressed)});
  }
  return bundle;
}

Result<std::string> generate_source(const Bundle& bundle, std::string_view qualified_function) {
  const std::size_t split = qualified_function.rfind("::");
  const std::string_view ns =
      split == std::string_view::npos ? std::string_view{} : qualified_function.substr(0, split);
  const std::string_view function =
      split == std::string_view::npos ? qualified_function : qualified_function.substr(split + 2);
  bool valid = is_identifier(function) && !(split != std::string_view::npos && ns.empty());
  for (std::size_t start = 0; valid && !ns.empty() && start <= ns.size();) {
    std::size_t end = ns.find("::", start);
    if (end == std::string_view::npos) end = ns.size();
    valid = is_identifier(ns.substr(start, end - start));
    start = end + 2;
  }
  if (!valid) return make_error("not a function name: " + std::string(qualified_function));

  std::ostringstream out;
  out << "// Generated by murla-embed-assets from the web build's output; do not edit.\n"
         "#include <string_view>\n\n"
         "#include \"platform/assets/embedded_assets.h\"\n\n";
  const std::string open_ns = ns.empty() ? "" : "namespace " + std::string(ns) + " {\n";
  const std::string close_ns = ns.empty() ? "" : "}  // namespace " + std::string(ns) + "\n";
  out << open_ns << "const ::murla::platform::EmbeddedAssetTable& " << function << "();\n" << close_ns << "\n";

  out << "namespace {\n\n";
  for (std::size_t i = 0; i < bundle.files.size(); ++i) {
    const BundleFile& file = bundle.files[i];
    out << "// " << literal(file.key) << ", " << file.plain_size << " bytes\n";
    out << "alignas(16) const unsigned char kAsset" << i << "[" << file.compressed.size() << "] = {";
    for (std::size_t b = 0; b < file.compressed.size(); ++b) {
      if (b % 24 == 0) out << "\n ";
      out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(file.compressed[b])) << ',';
    }
    out << "\n};\n\n";
  }
  if (!bundle.files.empty()) {
    out << "const ::murla::platform::EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < bundle.files.size(); ++i) {
      const BundleFile& file = bundle.files[i];
      out << "    {" << literal(file.key) << ", {kAsset" << i << ", " << file.compressed.size() << "}, "
          << file.plain_size << "},\n";
    }
    out << "};\n\n";
  }
  if (!bundle.script_hashes.empty()) {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : bundle.script_hashes) out << "    " << literal(hash) << ",\n";
    out << "};\n\n";
  }
  for (std::size_t p = 0; p < bundle.pages.size(); ++p) {
    const BundlePage& page = bundle.pages[p];
    if (page.inline_script_hashes.empty()) continue;
    out << "constexpr std::string_view kInlineScriptHashes" << p << "[] = {\n";
    for (const std::string& hash : page.inline_script_hashes) out << "    " << literal(hash) << ",\n";
    out << "};\n\n";
  }
  if (!bundle.pages.empty()) {
    out << "const ::murla::platform::PageInlineScriptHashes kPages[] = {\n";
    for (std::size_t p = 0; p < bundle.pages.size(); ++p) {
      const BundlePage& page = bundle.pages[p];
      out << "    {" << literal(page.key) << ", ";
      if (page.inline_script_hashes.empty()) {
        out << "{}";
      } else {
        out << "{kInlineScriptHashes" << p << ", " << page.inline_script_hashes.size() << "}";
      }
      out << "},\n";
    }
    out << "};\n\n";
  }
  out << "}  // namespace\n\n";

  out << open_ns << "const ::murla::platform::EmbeddedAssetTable& " << function << "() {\n"
      << "  static const ::murla::platform::EmbeddedAssetTable table{\n"
      << "      " << (bundle.files.empty() ? "{}" : "kAssets") << ",\n"
      << "      " << (bundle.script_hashes.empty() ? "{}" : "kScriptHashes") << ",\n"
      << "      " << (bundle.pages.empty() ? "{}" : "kPages") << ",\n"
      << "  };\n"
      << "  return table;\n"
      << "}\n"
      << close_ns;
  return out.str();
}

}  // namespace murla::embed
