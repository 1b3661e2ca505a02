// Update images: the address and digest rules, the download from the real
// workspace server (which offers a generated image; faults injected through
// its control surface) into a private folder, and the check before the image
// is handed to the desktop's handler.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "base/base64.h"
#include "base/sha512.h"
#include "commands/update.h"
#include "platform/program_launcher.h"
#include "storage/settings.h"
#include "storage/storage.h"
#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

namespace up = commands::update;
namespace stdfs = std::filesystem;

constexpr std::string_view kImageName = "Murla-0.0.78.dmg";

std::string hex(const Sha512Digest& digest) {
  std::string text;
  static constexpr char kHex[] = "0123456789abcdef";
  for (auto b : digest) text += {kHex[b >> 4], kHex[b & 0xf]};
  return text;
}

Sha512Digest digest_of(const std::string& bytes) {
  Sha512 hash;
  hash.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return hash.finish();
}

std::string error_of(const Status& status) { return status ? std::string() : status.error().text; }
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error().text;
}

TEST(UpdateRulesTest, UpdateUrls) {
  const std::string origin = "https://updates.example.com:8443";
  const std::string base = origin + "/api/desktop-updates/macos/arm64/";
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {base + "Murla-0.0.78.dmg", ""},
      {"not a url", "更新地址无效"},
      {"http://updates.example.com:8443/api/desktop-updates/macos/arm64/a.dmg", "更新地址必须使用 HTTPS"},
      {"ftp://updates.example.com:8443/api/desktop-updates/macos/arm64/a.dmg", "更新地址必须使用 HTTPS"},
      {"https://updates.example.com/api/desktop-updates/macos/arm64/a.dmg", "更新地址必须与 Murla 服务同源"},
      {"https://UPDATES.example.com:8443/api/desktop-updates/macos/arm64/a.dmg", ""},
      {"https://other.example.com:8443/api/desktop-updates/macos/arm64/a.dmg", "更新地址必须与 Murla 服务同源"},
      {base + "a.dmg?x=1", "更新地址不符合 Murla 发布路径"},
      {base + "a.dmg?", "更新地址不符合 Murla 发布路径"},
      {base + "a.dmg#top", "更新地址不符合 Murla 发布路径"},
      {"https://me:pw@updates.example.com:8443/api/desktop-updates/macos/arm64/a.dmg", "更新地址不符合 Murla 发布路径"},
      {origin + "/api/desktop-updates/macos/x64/a.dmg", "更新地址不符合 Murla 发布路径"},
      {base, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(up::validated_update_url(c.url, origin)), c.error) << c.url;
  EXPECT_EQ(error_of(up::validated_update_url(base + "a.dmg", "nothing")), "Murla 服务地址无效");
  // Plain http only for loopback hosts.
  EXPECT_EQ(
      error_of(up::validated_update_url("http://[::1]:9/api/desktop-updates/macos/arm64/a.dmg", "http://[::1]:9")), "");
  EXPECT_EQ(error_of(up::validated_update_url("http://localhost:9/api/desktop-updates/macos/arm64/a.dmg",
                                              "http://127.0.0.1:9")),
            "更新地址必须与 Murla 服务同源");
}

TEST(UpdateRulesTest, FileNames) {
  const std::string base = "https://u.example.com/api/desktop-updates/macos/arm64/";
  const std::pair<std::string, bool> cases[] = {
      {"Murla-0.0.78.dmg", true},    {"a_b.dmg", true}, {".hidden.dmg", false}, {"Murla.DMG", false},
      {"Murla%200.0.78.dmg", false}, {"", false},       {".dmg", false},        {"Murla.dmg.partial", false},
  };
  for (const auto& [name, ok] : cases) {
    auto url = net::parse_url(base + name);
    ASSERT_TRUE(url) << name;
    auto file = up::safe_update_filename(*url);
    EXPECT_EQ(bool(file), ok) << name;
    if (!ok) {
      EXPECT_EQ(file.error().text, "更新包文件名无效") << name;
    }
  }
}

TEST(UpdateRulesTest, DigestForms) {
  const Sha512Digest digest = digest_of("murla");
  std::string upper = hex(digest);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(up::valid_expected_sha512(upper));
  EXPECT_TRUE(up::sha512_digest_matches(digest, " " + upper + "\n"));
  const std::string b64 = encode_base64(digest);
  EXPECT_TRUE(up::sha512_digest_matches(digest, b64));
  EXPECT_FALSE(up::sha512_digest_matches(digest_of("murla!"), b64));
  EXPECT_FALSE(up::valid_expected_sha512(upper.substr(1)));
  EXPECT_FALSE(up::valid_expected_sha512(b64.substr(0, 84) + "=="));
}

// Knows xdg-open and records what was started.
class RecordingLauncher final : public platform::ProgramLauncher {
 public:
  std::optional<stdfs::path> find(std::string_view name) override {
    if (name != "xdg-open") return std::nullopt;
    return stdfs::path("/usr/bin/xdg-open");
  }
  Status start(const stdfs::path& program, const std::vector<std::string>& args) override {
    started.push_back({program.string()});
    started.back().insert(started.back().end(), args.begin(), args.end());
    return {};
  }
  std::vector<std::vector<std::string>> started;
};

// The server offers a generated image of 300 kB as version 0.0.78.
class UpdateServerTest : public ::testing::Test {
 protected:
  UpdateServerTest() : image_(make_image(files_ / "image.tar.gz")), server_(options()) {}

  static std::string make_image(const stdfs::path& path) {
    std::mt19937 random(78);
    std::string bytes(300000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
  }
  ServerOptions options() const {
    ServerOptions o;
    o.extra_args = {"--update-image", (files_ / "image.tar.gz").string(), "--update-version", "0.0.78"};
    return o;
  }

  void SetUp() override {
    ASSERT_TRUE(server_.started()) << server_.error_output();
    auto opened = storage::Storage::open(files_ / "murla.db");
    ASSERT_TRUE(opened);
    store_ = std::move(opened.value());
    ASSERT_TRUE(store_->set(storage::kBackendBaseUrl, Json(origin())));
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::string image_url() const { return origin() + "/api/desktop-updates/macos/arm64/" + std::string(kImageName); }
  std::string sha() const { return hex(digest_of(image_)); }
  void fault(Json fault) {
    fault["path"] = "/api/desktop-updates/macos/arm64/" + std::string(kImageName);
    ASSERT_EQ(server_.control("POST", "faults", Json{{"faults", Json::array({std::move(fault)})}}).status, 200);
  }
  Result<std::string> download(const std::string& sha512, std::uint64_t size) {
    return up::download_update(*store_, folder_, image_url(), sha512, size);
  }
  std::vector<std::string> folder_listing() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(folder_, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir files_;
  TempDir home_;
  stdfs::path folder_ = home_ / "cache" / "murla-update";
  std::string image_;
  ServerProcess server_;
  std::unique_ptr<storage::Storage> store_;
  RecordingLauncher launcher_;
};

TEST_F(UpdateServerTest, TheManifestsImageDownloadsVerifiedAndIsHandedToTheDesktop) {
  const Json manifest = server_.get("/api/desktop-updates/macos/arm64/manifest").json();
  EXPECT_EQ(manifest["path"], kImageName);
  EXPECT_EQ(manifest["sha512"], sha());
  EXPECT_EQ(manifest["size"], image_.size());

  auto path = download(manifest["sha512"], image_.size());
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, (folder_ / kImageName).string());
  EXPECT_EQ(folder_listing(), std::vector<std::string>{std::string(kImageName)});
  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::ifstream in(*path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), image_);

  ASSERT_EQ(error_of(up::install_downloaded_update(folder_, launcher_, *path, encode_base64(digest_of(image_)),
                                                   image_.size())),
            "");
  EXPECT_EQ(launcher_.started,
            (std::vector<std::vector<std::string>>{{"/usr/bin/xdg-open", stdfs::canonical(*path).string()}}));

  // A second download replaces the first.
  ASSERT_TRUE(download(sha(), image_.size()));
  EXPECT_EQ(folder_listing(), std::vector<std::string>{std::string(kImageName)});
}

TEST_F(UpdateServerTest, AnImageOfOtherSizeOrDigestIsRefusedAndNothingStays) {
  std::string other_digest = sha();
  other_digest[0] = other_digest[0] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::optional<Json> fault;
    std::string sha512;
    std::uint64_t size;
    std::string error;
  };
  const Case cases[] = {
      {"other digest", {}, other_digest, image_.size(), "更新包 SHA-512 校验失败"},
      {"declared one byte more", {}, sha(), image_.size() - 1, "更新包大小与清单不一致"},
      {"declared one byte less", {}, sha(), image_.size() + 1, "更新包大小与清单不一致"},
      {"undeclared and longer", Json{{"oversize_bytes", 300001}, {"chunked", true}}, sha(), 300000,
       "更新包超出清单声明大小"},
      {"undeclared and shorter", Json{{"status", 200}, {"body", "short"}, {"chunked", true}}, sha(), 300000,
       "更新包大小与清单不一致"},
      {"a redirect", Json{{"redirect", "/api/desktop-updates/macos/arm64/Other.dmg"}}, sha(), image_.size(),
       "下载失败: HTTP 302 Found"},
      {"missing", Json{{"status", 404}}, sha(), image_.size(), "下载失败: HTTP 404 Not Found"},
      {"size zero", {}, sha(), 0, "更新包大小无效"},
      {"size above 1 GiB", {}, sha(), up::kMaxUpdateBytes + 1, "更新包大小无效"},
      {"127 digits", {}, sha().substr(1), image_.size(), "更新包 SHA-512 校验值无效"},
  };
  for (const Case& c : cases) {
    server_.control("DELETE", "faults");
    if (c.fault) fault(*c.fault);
    EXPECT_EQ(error_of(download(c.sha512, c.size)), c.error) << c.name;
    EXPECT_TRUE(folder_listing().empty()) << c.name;
  }
  EXPECT_EQ(error_of(up::download_update(*store_, folder_, "http://localhost:1/api/desktop-updates/macos/arm64/a.dmg",
                                         sha(), 1)),
            "更新地址必须与 Murla 服务同源");
}

TEST_F(UpdateServerTest, PlantedFilesAndLinksAreNeverWrittenThrough) {
  // A link planted at the partial name points at a file of someone else's;
  // the download replaces the link and leaves that file alone.
  stdfs::create_directories(folder_);
  const stdfs::path victim = files_ / "victim";
  std::ofstream(victim) << "keep";
  stdfs::create_symlink(victim, folder_ / (std::string(kImageName) + ".partial"));
  ASSERT_TRUE(download(sha(), image_.size()));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_EQ(folder_listing(), std::vector<std::string>{std::string(kImageName)});

  // A link standing for the folder itself is refused.
  const stdfs::path elsewhere = files_ / "elsewhere";
  stdfs::create_directories(elsewhere);
  const stdfs::path linked = home_ / "linked-update";
  stdfs::create_symlink(elsewhere, linked);
  auto refused = up::download_update(*store_, linked, image_url(), sha(), image_.size());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("创建临时目录失败: ")) << refused.error().text;
  EXPECT_TRUE(stdfs::is_empty(elsewhere));
}

TEST_F(UpdateServerTest, TheImageIsCheckedAgainBeforeItIsOpened) {
  auto path = download(sha(), image_.size());
  ASSERT_TRUE(path) << path.error().text;
  auto install = [&](const stdfs::path& file, std::uint64_t size = 300000) {
    return error_of(up::install_downloaded_update(folder_, launcher_, file.string(), sha(), size));
  };
  std::ofstream(folder_ / "Murla-0.0.78.dmg.partial") << "x";
  EXPECT_EQ(install(folder_ / "Murla-0.0.78.dmg.partial"), "更新包不是有效的 DMG 文件");
  EXPECT_EQ(install(*path, 0), "更新包大小无效");
  EXPECT_EQ(install(*path, up::kMaxUpdateBytes + 1), "更新包大小无效");
  EXPECT_EQ(install(*path, 300001), "更新包大小与清单不一致");
  EXPECT_EQ(install(folder_ / "Gone.dmg"), "更新包文件不存在");
  EXPECT_EQ(error_of(up::install_downloaded_update(home_ / "none", launcher_, *path, sha(), 300000)),
            "更新临时目录不可用");

  // An image elsewhere, directly or through a link inside the folder.
  const stdfs::path outside = files_ / "Murla-0.0.78.dmg";
  stdfs::copy_file(*path, outside);
  EXPECT_EQ(install(outside), "更新包不在已验证的临时目录中");
  stdfs::create_symlink(outside, folder_ / "Linked.dmg");
  EXPECT_EQ(install(folder_ / "Linked.dmg"), "更新包不在已验证的临时目录中");

  // The verified image altered after the download, its size unchanged.
  {
    std::fstream f(*path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(1000);
    f.put(static_cast<char>('\x5a' ^ image_[1000]));
  }
  EXPECT_EQ(install(*path), "更新包在安装前完整性复验失败");
  EXPECT_TRUE(launcher_.started.empty());
}

}  // namespace
}  // namespace murla::testing
