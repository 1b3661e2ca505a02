// murla-icon-theme --png <icon.png> --name <icon name> --output <folder>
//
// Scales the application icon to the sizes desktops look up in the hicolor
// icon theme and writes <folder>/hicolor/<N>x<N>/apps/<icon name>.png for
// each, the layout that is installed under share/icons.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image.h"

namespace {

namespace fs = std::filesystem;

// The sizes of the hicolor theme's fixed-size folders that launchers,
// docks, task switchers and menus ask for.
constexpr int kThemeSizes[] = {512, 256, 128, 64, 48, 32, 24, 22, 16};

int fail(const std::string& text) {
  std::fprintf(stderr, "murla-icon-theme: %s\n", text.c_str());
  return 1;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception is a fault; std::terminate fails the build step
int main(int argc, char** argv) {
  std::string png_path, name, output;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--png")
      png_path = argv[i + 1];
    else if (option == "--name")
      name = argv[i + 1];
    else if (option == "--output")
      output = argv[i + 1];
    else
      return fail("unknown option " + option);
  }
  if (png_path.empty() || name.empty() || output.empty()) {
    return fail("usage: murla-icon-theme --png FILE --name NAME --output FOLDER");
  }
  std::ifstream in(png_path, std::ios::binary);
  if (!in) return fail("cannot read " + png_path);
  const std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  auto icons = murla::platform::decode_png_icon(png, kThemeSizes);
  if (!icons) return fail(icons.error().text);
  for (const auto& image : icons->images) {
    const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    const fs::path folder = fs::path(output) / "hicolor" / size / "apps";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
    auto encoded = murla::platform::encode_png(image);
    if (!encoded) return fail(encoded.error().text);
    const fs::path file = folder / (name + ".png");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
    out.close();
    if (!out) return fail("cannot write " + file.string());
  }
  return 0;
}
