// A diagnostics archive made while the keyring holds the workspace token and
// a journal session key (run by tests/platform/keyring/with_keyring.sh on a
// real gnome-keyring) holds neither, in any form, in the archive file or in
// any of its entries.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/base64.h"
#include "commands/keychain.h"
#include "diagnostics/diagnostic_log.h"
#include "journal_crypto/journal_crypto.h"
#include "platform/keyring/keyring.h"
#include "support/command_test_support.h"
#include "support/export_test_support.h"

namespace murla {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "mw_live_7f3c2a9d1e6b4c08a5f2e71d3b9c6a40";
constexpr std::string_view kSession = "3b2a6f1e-9c4d-4e8a-b7f0-5d1c2e3a4b6c";

std::string hex(std::span<const std::uint8_t> bytes, const char* digits) {
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(DiagnosticsSecretsTest, TheArchiveHoldsNoTokenAndNoJournalKey) {
  auto& keyring = platform::keyring::secret_service();
  ASSERT_TRUE(commands::keychain::set_workspace_token(keyring, kToken));
  auto created = journal_crypto::create_session_key(keyring, kSession);
  ASSERT_TRUE(created) << created.error().text;
  auto key = journal_crypto::read_session_key(keyring, kSession);
  ASSERT_TRUE(key) << key.error().text;
  const std::span<const std::uint8_t> key_bytes(key->data(), key->size());
  ASSERT_EQ(key_bytes.size(), 32u);

  const std::vector<std::string> forms = {
      std::string(kToken),
      std::string(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size()),
      hex(key_bytes, "0123456789abcdef"),
      hex(key_bytes, "0123456789ABCDEF"),
      encode_base64(key_bytes),
  };

  // Everything else an archive may carry is there: logs with the session's
  // id, every shared setting stored, and settings that must stay out.
  murla::testing::CommandHarness harness;
  murla::diagnostics::write_log_line("[journal-diag] session created id=" + std::string(kSession));
  for (std::string_view name : {"theme", "server.language", "voiceTriggerKey", "aiEnabled"}) {
    ASSERT_TRUE(harness.store->set(name, Json("set")));
  }
  ASSERT_TRUE(harness.store->set("backendBaseUrl", Json("https://team.example")));
  const Json reply = harness.invoke_with(
      "create_diagnostics_zip",
      Json{{"data", {{"description", "粘贴失败"}, {"issueOccurrence", "not_sure"}, {"images", Json::array()}}}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const fs::path archive = reply["value"].get<std::string>();

  const std::string raw = murla::testing::read_text(archive);
  const auto zip = murla::testing::read_zip(archive);
  ASSERT_TRUE(zip.opened);
  ASSERT_GE(zip.entries.size(), 4u);
  bool session_logged = false;
  for (const auto& entry : zip.entries) session_logged |= entry.bytes.find(kSession) != std::string::npos;
  EXPECT_TRUE(session_logged) << "the log went into the archive";

  for (std::size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE("secret form " + std::to_string(i));
    EXPECT_EQ(raw.find(forms[i]), std::string::npos);
    for (const auto& entry : zip.entries) EXPECT_EQ(entry.bytes.find(forms[i]), std::string::npos) << entry.name;
  }
}

}  // namespace
}  // namespace murla
