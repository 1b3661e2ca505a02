// murla-workspace-server: the team workspace backend that Murla talks to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/hex.h"
#include "base/logging.h"
#include "base/sha512.h"
#include "base/unique_fd.h"
#include "platform/origin.h"
#include "server/api.h"
#include "server/control.h"
#include "server/control_api.h"
#include "server/net.h"
#include "server/options.h"
#include "server/provider_store.h"
#include "server/recognition_service.h"
#include "server/recognizer.h"
#include "server/secrets.h"
#include "server/stream_session.h"
#include "server/workspace_store.h"

namespace murla::server {
namespace {

constexpr std::string_view kTarget = "murla::server";
constexpr std::uint64_t kMaxUpdateBytes = 1073741824;

// The first line of a small secret file, without its line break. A file
// that other users may read is refused, as ssh refuses such key files: the
// secret may already be known.
Result<std::string> read_secret_file(const std::filesystem::path& path, const char* what) {
  // The type and mode checks below use fstat on this open descriptor, not the path, so the file
  // that is checked is the very file that is read, even if the path is renamed in between.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return make_error(std::string("cannot read the ") + what + " file " + path.string());
  }
  // Any permission bit for group or others refuses the file, not just the read bits: 0600 & 077 is
  // 0 and passes, 0640 & 077 is 040 and does not.
  if ((info.st_mode & 077) != 0) {
    return make_error(
        fmt::format("the {} file {} may be read by other users (mode {:04o}); make it private: chmod 600 {}", what,
                    path.string(), info.st_mode & 07777, path.string()));
  }
  std::string text;
  std::array<char, 4096> buffer{};
  // Reads blocks until one holds a line break; the 65536 limit bounds the memory used for a file
  // that has none.
  while (text.find('\n') == std::string::npos && text.size() < 65536) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(std::string("cannot read the ") + what + " file " + path.string());
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  std::string line = text.substr(0, text.find('\n'));
  // A file with Windows line ends gives "secret\r" here, and the carriage return must not become
  // part of the secret. Blanks are kept as they are.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Only the first line counts: a file that begins with a blank line is refused even if text
  // follows.
  if (line.empty()) return make_error(std::string("the ") + what + " file is empty");
  return line;
}

// Checks the version, then reads the image once in blocks of 1 MiB to get its size and digest
// without holding it in memory. Both are fixed at start-up, so replacing the file while the server
// runs leaves them describing the old one.
Result<UpdateOffer> make_update_offer(const std::filesystem::path& file, const std::string& version) {
  int groups = 0;
  for (char c : version) {
    if (c == '.')
      ++groups;
    else if (c < '0' || c > '9')
      return make_error("--update-version must look like 1.2.3");
  }
  // Two dots with a number on each side: "1.2.3" passes, while "1.2", "1..3" and ".1.2" fail. An
  // empty version has no dots, so the first test already ends the condition and front() is never
  // called on an empty string.
  if (groups != 2 || version.front() == '.' || version.back() == '.' || version.find("..") != std::string::npos) {
    return make_error("--update-version must look like 1.2.3");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return make_error("cannot read the update image " + file.string());
  Sha512 hasher;
  std::vector<char> block(1 << 20);
  std::uint64_t size = 0;
  // The last read usually comes up short and sets the stream's fail state, yet its bytes count:
  // gcount tells how many arrived, and they are hashed before the loop condition is tested again.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    size += n;
    hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), n));
  }
  if (size == 0 || size > kMaxUpdateBytes) return make_error("the update image must hold 1 byte to 1 GiB");
  const std::string hex = hex_lower(hasher.finish());
  // The release date is the UTC day on which the server started, not the file's own date.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  return UpdateOffer{version, file, "Murla-" + version + ".dmg", size, hex, date};
}

// The recognizer the options name; the scripted one's answers are set
// through `scripts`.
std::unique_ptr<Recognizer> make_recognizer(const Options& o, const RecognitionOptions& recognition_options,
                                            std::shared_ptr<ScriptBook>& scripts) {
  // `scripts` is filled in this case alone; with the other recognizer it stays null, and run
  // passes that null on to the test control.
  if (o.recognizer == "scripted") {
    scripts = std::make_shared<ScriptBook>();
    return std::make_unique<ScriptedRecognizer>(scripts);
  }
  // As many idle decoders as decode threads serve the next burst at once.
  return std::make_unique<PocketSphinxRecognizer>(
      PocketSphinxRecognizer::Paths{(o.model_dir / "en-us").string(), (o.model_dir / "en-us.lm.bin").string(),
                                    (o.model_dir / "cmudict-en-us.dict").string()},
      decode_threads_of(recognition_options));
}

// Sets everything up in order of dependence and serves until a signal. Returns 2 when a secret
// file or the update image is refused, 1 when a store, the listener or the start-up invite fails,
// and 0 after a clean stop.
int run(const Options& o) {
  ApiConfig config;
  config.workspace_name = o.workspace_name;
  config.failure_limit = o.failure_limit;
  config.allowed_origins.emplace_back(platform::kAppOrigin);
  for (const std::string& origin : o.extra_origins) config.allowed_origins.push_back(origin);
  if (is_loopback_host(o.host)) config.allowed_hosts = {"localhost", "127.0.0.1", "[::1]"};
  if (o.admin_user) {
    // The file option is dereferenced unchecked, so options that name an administrator must name a
    // password file too. The same holds for the update image and its version below.
    auto password = read_secret_file(*o.admin_password_file, "administrator password");
    if (!password) {
      std::fprintf(stderr, "murla-workspace-server: %s\n", password.error().text.c_str());
      return 2;
    }
    config.admin_user = o.admin_user;
    config.admin_password = *password;
  }
  std::unique_ptr<ControlState> control;
  if (o.control_token_file) {
    auto token = read_secret_file(*o.control_token_file, "control token");
    if (!token) {
      std::fprintf(stderr, "murla-workspace-server: %s\n", token.error().text.c_str());
      return 2;
    }
    control = std::make_unique<ControlState>(*token);
  }
  if (o.update_image) {
    auto offer = make_update_offer(*o.update_image, *o.update_version);
    if (!offer) {
      std::fprintf(stderr, "murla-workspace-server: %s\n", offer.error().text.c_str());
      return 2;
    }
    config.update = std::move(*offer);
  }

  // Opened after the secrets and the update image were checked, so a mistake in those ends the run
  // before the store is opened.
  auto store = WorkspaceStore::open(o.data_dir);
  if (!store) {
    std::fprintf(stderr, "murla-workspace-server: cannot open the store: %s\n", store.error().text.c_str());
    return 1;
  }
  const RecognitionOptions recognition_options{.decode_threads = static_cast<std::size_t>(o.decode_threads),
                                               .decode_sessions = static_cast<std::size_t>(o.decode_sessions)};
  std::shared_ptr<ScriptBook> scripts;
  const std::unique_ptr<Recognizer> recognizer = make_recognizer(o, recognition_options, scripts);

  auto provider_store = ProviderStore::open(o.data_dir);
  if (!provider_store) {
    std::fprintf(stderr, "murla-workspace-server: %s\n", provider_store.error().text.c_str());
    return 1;
  }
  RecognitionService recognition(*recognizer, **provider_store, recognition_options);

  WorkspaceApi api(std::move(config), **store, recognition);
  // The test control, when there is one, wraps the router.
  std::optional<ControlApi> controlled;
  if (control) controlled.emplace(api, *control, scripts.get(), **store);
  // The cast gives both arms of the choice one type, so `service` refers to one of the two objects
  // and copies neither.
  HttpService& service = controlled ? static_cast<HttpService&>(*controlled) : api;
  MeetingBook meetings;
  NetConfig net_config{o.host, o.port, o.threads};
  net_config.max_connections = o.max_connections;
  net_config.max_connections_per_address = o.max_connections_per_address;
  net_config.idle_timeout = std::chrono::seconds(o.idle_timeout_sec);
  // The server keeps references to the service, the recognition and the meetings, and a bare
  // pointer to the control. They are declared before it and so are destroyed after it; keep that
  // order.
  NetServer net(net_config, service, recognition, meetings, control.get());
  auto port = net.listen();
  if (!port) {
    std::fprintf(stderr, "murla-workspace-server: %s\n", port.error().text.c_str());
    return 1;
  }
  if (!net.loopback()) {
    log::warn(kTarget,
              "{} is not a loopback address: this server speaks plain HTTP, so administrator passwords, member "
              "credentials and audio cross the network unencrypted; put a TLS-terminating proxy in front of it",
              o.host);
  }
  // Prints the port that was really bound, which differs from the option when that is 0 and the
  // system picks one.
  std::printf("listening on http://%s:%u\n", o.host.c_str(), static_cast<unsigned>(*port));
  // Output into a pipe is buffered in blocks; without the flush, a process waiting for this line
  // would not see it while the server runs.
  std::fflush(stdout);
  log::info(kTarget, "serving on {}:{} with the {} recognizer, data in {}", o.host, *port, o.recognizer,
            o.data_dir.string());
  if (o.create_invite) {
    // The store gets only the digest of the code, so the line printed below is the one place where
    // the code appears. This comes after listen, so a port that cannot be bound leaves no unused
    // invite behind.
    const std::string code = random_from_alphabet(kInviteAlphabet, 12);
    auto invite = (*store)->create_invite(sha256_hex(code), "start-up invite", 1, now_seconds() + 86400);
    if (!invite) {
      std::fprintf(stderr, "murla-workspace-server: cannot create the invite: %s\n", invite.error().text.c_str());
      return 1;
    }
    std::printf("invite %s\n", code.c_str());
    std::fflush(stdout);
  }
  // Blocks until SIGINT or SIGTERM and returns with the network threads joined. Clients that
  // connected since listen have waited in the system's queue until now.
  net.run(nullptr);
  // The pools' work posts onto the network's strands: it ends before they go.
  recognition.shutdown();
  log::info(kTarget, "stopped");
  return 0;
}

}  // namespace
}  // namespace murla::server

// An exception that reaches main ends the process through std::terminate on
// purpose: the tests see the death by a signal.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  murla::log::init_from_environment();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = murla::server::parse_options(args);
  if (!options) {
    std::fprintf(stderr, "murla-workspace-server: %s\n%s", options.error().text.c_str(), murla::server::kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(murla::server::kUsage, stdout);
    return 0;
  }
  return murla::server::run(*options);
}
