// murla-embed-assets --dist <folder> --output <file.cpp> [--function <name>]
//
// Turns the web build's output folder into one C++ source that defines the
// embedded asset table: every file brotli-compressed under "/" + its path,
// style elements of the pages given the style-nonce placeholder, and the
// script hashes for the content-security policy. The output depends only on
// the folder's contents, so builds are reproducible.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/web_bundle.h"

namespace {

namespace fs = std::filesystem;

int fail(const std::string& text) {
  std::fprintf(stderr, "murla-embed-assets: %s\n", text.c_str());
  return 1;
}

// Written under a temporary name and renamed, so an interrupted run never
// leaves half a source behind.
murla::Status write_file(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return murla::make_error("cannot create " + temporary.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return murla::make_error("cannot write " + temporary.string());
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return murla::make_error("cannot rename " + temporary.string() + ": " + ec.message());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dist;
  fs::path output;
  std::string function = "murla::platform::embedded_web_assets";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return fail("missing value after " + std::string(arg));
    if (arg == "--dist") {
      dist = argv[++i];
    } else if (arg == "--output") {
      output = argv[++i];
    } else if (arg == "--function") {
      function = argv[++i];
    } else {
      return fail("unknown argument " + std::string(arg));
    }
  }
  if (dist.empty() || output.empty()) {
    return fail("usage: murla-embed-assets --dist <folder> --output <file.cpp> [--function <name>]");
  }

  auto bundle = murla::embed::bundle_folder(dist);
  if (!bundle) return fail(bundle.error().text);
  auto source = murla::embed::generate_source(*bundle, function);
  if (!source) return fail(source.error().text);
  if (auto written = write_file(output, *source); !written) return fail(written.error().text);
  return 0;
}
