#include "server/provider_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "base/unique_fd.h"

namespace murla::server {
namespace {

constexpr const char* kFileName = "providers.json";
constexpr std::size_t kMaxFileBytes = std::size_t{256} * 1024;

Json to_json(const ProviderConfig& c) {
  return Json{{"provider", c.provider},
              {"endpoint", c.endpoint},
              {"model", c.model},
              {"language", c.language},
              {"timeout_sec", c.timeout_sec},
              {"api_key", c.api_key},
              {"last_test_status", c.last_test_status}};
}

std::optional<ProviderConfig> from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ProviderConfig c;
  auto text = [&](const char* key, std::string& out) {
    if (const auto it = value.find(key); it != value.end() && it->is_string()) out = it->get<std::string>();
  };
  text("provider", c.provider);
  text("endpoint", c.endpoint);
  text("model", c.model);
  text("language", c.language);
  text("api_key", c.api_key);
  text("last_test_status", c.last_test_status);
  if (const auto it = value.find("timeout_sec"); it != value.end()) {
    if (const auto n = json_integer(*it); n && *n >= 1 && *n <= 600) c.timeout_sec = static_cast<int>(*n);
  }
  if (c.endpoint.empty()) return std::nullopt;
  return c;
}

// The file's text; empty when there is none. A link, a foreign owner or a
// file that is not a regular one is refused.
Result<std::string> read_settings_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::string();
    return make_error("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return make_error(path.string() + " is not a regular file");
  if (st.st_uid != ::geteuid()) return make_error(path.string() + " belongs to another user");
  if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) return make_error(path.string() + " is too large");
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t read_bytes = 0;
  while (read_bytes < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + read_bytes, text.size() - read_bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error("cannot read " + path.string());
    read_bytes += static_cast<std::size_t>(n);
  }
  return text;
}

}  // namespace

const char* provider_kind_name(ProviderKind kind) { return kind == ProviderKind::Asr ? "asr" : "llm"; }

Result<std::unique_ptr<ProviderStore>> ProviderStore::open(const std::filesystem::path& data_dir) {
  if (auto dir = fs::ensure_private_dir(data_dir); !dir) return make_error(dir.error().text);
  std::unique_ptr<ProviderStore> settings(new ProviderStore(data_dir / kFileName));
  auto text = read_settings_file(settings->path_);
  if (!text) return text.take_error();
  if (text->empty()) return settings;
  const auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return make_error(settings->path_.string() + " is not a JSON object");
  if (const auto it = parsed->find("asr"); it != parsed->end()) settings->asr_ = from_json(*it);
  if (const auto it = parsed->find("llm"); it != parsed->end()) settings->llm_ = from_json(*it);
  return settings;
}

std::optional<ProviderConfig> ProviderStore::get(ProviderKind kind) const {
  std::lock_guard lock(mutex_);
  return kind == ProviderKind::Asr ? asr_ : llm_;
}

Status ProviderStore::set(ProviderKind kind, std::optional<ProviderConfig> config) {
  std::lock_guard lock(mutex_);
  std::optional<ProviderConfig>& slot = kind == ProviderKind::Asr ? asr_ : llm_;
  std::optional<ProviderConfig> before = std::move(slot);
  slot = std::move(config);
  if (auto saved = save_locked(); !saved) {
    slot = std::move(before);
    return saved;
  }
  return {};
}

Status ProviderStore::set_test_status(ProviderKind kind, const ProviderConfig& tested, const std::string& status) {
  std::lock_guard lock(mutex_);
  std::optional<ProviderConfig>& slot = kind == ProviderKind::Asr ? asr_ : llm_;
  if (!slot || !slot->same_target(tested)) return {};
  const std::string before = slot->last_test_status;
  slot->last_test_status = status;
  if (auto saved = save_locked(); !saved) {
    slot->last_test_status = before;
    return saved;
  }
  return {};
}

Status ProviderStore::save_locked() const {
  Json file = Json::object();
  if (asr_) file["asr"] = to_json(*asr_);
  if (llm_) file["llm"] = to_json(*llm_);
  if (auto written = fs::write_private_file(path_, compact_json(file)); !written) {
    return make_error("cannot save the provider settings: " + written.error().text);
  }
  return {};
}

}  // namespace murla::server
