#pragma once
// The administrator's speech-recognition and language-model providers, with
// their API keys, kept in "providers.json" in the server's data folder: a
// private file (0600 in a 0700 folder, a symbolic link refused) written under
// a temporary name and renamed. Keys stay on the server: nothing here puts
// them into a reply, a status or a log line.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace murla::server {

enum class ProviderKind { Asr, Llm };

// "asr" or "llm".
const char* provider_kind_name(ProviderKind kind);

struct ProviderConfig {
  std::string provider = "openai-compatible";
  std::string endpoint;  // the base URL, without a trailing "/"
  std::string model;
  std::string language;  // speech recognition: the language asked for when a session names none
  int timeout_sec = 15;  // language model: the bound on one polishing request
  std::string api_key;   // empty: requests go without a credential
  std::string last_test_status = "not_tested";

  // The same provider as far as a test result or a stored key is concerned:
  // endpoint, model and key.
  bool same_target(const ProviderConfig& other) const {
    return endpoint == other.endpoint && model == other.model && api_key == other.api_key;
  }
};

class ProviderStore {
 public:
  // Reads the settings in `data_dir` (creating the folder when needed);
  // a missing file means nothing is configured.
  static Result<std::unique_ptr<ProviderStore>> open(const std::filesystem::path& data_dir);

  std::optional<ProviderConfig> get(ProviderKind kind) const;
  // Replaces (or with none removes) the provider and saves the file.
  Status set(ProviderKind kind, std::optional<ProviderConfig> config);
  // Records a test result for the stored provider, unless it was replaced
  // by another one while the test ran.
  Status set_test_status(ProviderKind kind, const ProviderConfig& tested, const std::string& status);

 private:
  explicit ProviderStore(std::filesystem::path path) : path_(std::move(path)) {}
  Status save_locked() const;

  mutable std::mutex mutex_;
  std::filesystem::path path_;
  std::optional<ProviderConfig> asr_;
  std::optional<ProviderConfig> llm_;
};

}  // namespace murla::server
