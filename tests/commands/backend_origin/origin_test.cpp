// The trusted-origin rules: the shared table of origin cases (the web UI's
// tests read the same file), the origin comparison of workspace requests,
// and the trust command's answers through the command bridge with scripted
// dialogs.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/backend_origin.h"
#include "commands/keychain.h"
#include "storage/settings.h"
#include "support/command_test_support.h"

namespace murla::testing {
namespace {

namespace origin = commands::storage;

// The path is a macro fixed at build time. A file that can't be opened leaves the text empty,
// which is no JSON document, so a wrong path shows up at the parse and not at the open.
Json origin_cases() {
  std::ifstream file(MURLA_ORIGIN_CASES);
  std::stringstream text;
  text << file.rdbuf();
  return Json::parse(text.str());
}

TEST(BackendOriginTest, NormalisesTheSharedOriginCases) {
  const Json cases = origin_cases();
  // An empty table would let the loop pass without checking a single case.
  ASSERT_GT(cases.size(), 0u);
  for (const Json& c : cases) {
    const std::string input = c["input"];
    SCOPED_TRACE(c["case"].get<std::string>() + ": \"" + input + "\"");
    auto normalized = origin::normalize_trusted_backend_url(input);
    // The presence of "normalized" decides whether a case must succeed; any other case has to
    // carry the exact refusal text under "error".
    if (c.contains("normalized")) {
      ASSERT_TRUE(normalized) << normalized.error().text;
      EXPECT_EQ(normalized.value(), c["normalized"].get<std::string>());
    } else {
      ASSERT_FALSE(normalized) << normalized.value();
      EXPECT_EQ(normalized.error().text, c["error"].get<std::string>());
    }
    // The loopback answer is taken from the raw input, apart from whether normalising it
    // succeeded, so refused cases need "loopbackHost" as well. Input that doesn't parse counts as
    // not loopback.
    auto parsed = net::parse_url(input);
    EXPECT_EQ(parsed && origin::is_loopback_host(parsed->host), c["loopbackHost"].get<bool>());
  }
}

TEST(BackendOriginTest, WorkspaceRequestsGoOnlyToTheTrustedOrigin) {
  struct Case {
    const char* stored;  // null: nothing stored, the built-in default holds
    const char* base_url;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"https://team.example.com", "https://TEAM.example.com", nullptr},
      {"https://team.example.com", "https://team.example.com:443/", nullptr},
      {"https://team.example.com/", "https://team.example.com", nullptr},
      {"https://team.example.com", "https://team.example.com:8443", "Murla 服务地址与本机配置不一致"},
      {"https://team.example.com", "https://other.example.com", "Murla 服务地址与本机配置不一致"},
      {"http://localhost:8765", "https://localhost:8765", "Murla 服务地址与本机配置不一致"},
      {"https://team.example.com", "http://team.example.com", "Murla 服务地址必须使用 HTTPS"},
      {"https://team.example.com", "not a url", "Murla 服务地址无效"},
      {"https://team.example.com", "https://team.example.com/api", "Murla 服务地址必须是无凭据的 origin"},
      {"https://team.example.com", "https://a:b@team.example.com", "Murla 服务地址必须是无凭据的 origin"},
      {"https://team.example.com", "https://team.example.com?x", "Murla 服务地址必须是无凭据的 origin"},
      {"not an origin", "https://team.example.com", "已保存的 Murla 服务地址无效"},
      {nullptr, "http://127.0.0.1:8765", nullptr},
      {nullptr, "http://localhost:8765", "Murla 服务地址与本机配置不一致"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "(default)") + " / " + c.base_url);
    // Each case opens its own database, so a null `stored` really means that nothing was saved by
    // an earlier row.
    TempDir tmp;
    auto store = storage::Storage::open(tmp / "murla.db");
    ASSERT_TRUE(store);
    if (c.stored) {
      ASSERT_TRUE(store.value()->set(storage::kBackendBaseUrl, Json(c.stored)));
    }
    auto url = commands::keychain::validated_workspace_base_url(c.base_url, *store.value());
    if (c.error) {
      ASSERT_FALSE(url);
      // The wording tells the refusals apart: a malformed address, plain HTTP, extra URL parts, a
      // bad saved value and a mismatch each have their own text.
      EXPECT_EQ(url.error().text, c.error);
    } else {
      EXPECT_TRUE(url) << url.error().text;
    }
  }
}

TEST(BackendOriginTest, TheDefaultOriginIsTheLocalWorkspaceServer) {
  auto parsed = net::parse_url(origin::kDefaultBackendBaseUrl);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(origin::is_loopback_origin(*parsed));
  // The default must already be in normal form. Normalising it gives back the same text, so it can
  // be compared with normalised input directly.
  EXPECT_EQ(origin::normalize_trusted_backend_url(origin::kDefaultBackendBaseUrl).value(),
            origin::kDefaultBackendBaseUrl);
}

// The trust command as the page calls it; answers come from the dialog script.
struct TrustHarness : CommandHarness {
  Json trust(const std::string& value, bool interactive) {
    return invoke_with("set_trusted_backend_url", Json{{"value", value}, {"interactive", interactive}});
  }
  // Reads the store directly and not through a command, so the tests see what was really saved;
  // the value is null when nothing was.
  Json stored() { return store->get(storage::kBackendBaseUrl); }
  platform::headless::ScriptedDialogs& dialogs() { return app->scripted_dialogs(); }
};

TEST(TrustDialogTest, TheUsersFourAnswers) {
  struct Case {
    const char* name;
    bool interactive;
    std::optional<std::string> pressed;  // nullopt: dismissed
    Json answer;
    bool dialog_shown;
  };
  const std::string origin = "https://team.example.com";
  // The last row scripts a confirming answer that must go unused: without an interactive caller
  // the command refuses before it opens a dialog.
  const Case cases[] = {
      {"confirmed", true, "信任并连接", ok(origin), true},
      {"cancelled", true, "取消", failed("用户取消了团队服务器信任确认"), true},
      {"dismissed", true, std::nullopt, failed("用户取消了团队服务器信任确认"), true},
      {"not interactive", false, "信任并连接", failed("远程 Murla API 必须由用户在原生对话框中确认"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each answer starts with an empty store and no recorded dialogs, which the
    // null and the count below rely on.
    TrustHarness harness;
    harness.dialogs().message_answers.push_back(c.pressed);
    EXPECT_EQ(harness.trust(" HTTPS://Team.Example.com/ ", c.interactive), c.answer);
    EXPECT_EQ(harness.stored(), c.answer["ok"] == true ? Json(origin) : Json(nullptr));
    // This has to stop the test on a wrong count, because the first message is read right after
    // it.
    ASSERT_EQ(harness.dialogs().messages.size(), c.dialog_shown ? 1u : 0u);
    if (c.dialog_shown) {
      const auto& shown = harness.dialogs().messages[0];
      EXPECT_EQ(shown.title, "信任 Murla 团队服务器");
      // The question shows the normalised origin and not the typed text, so the user confirms
      // exactly what will be stored.
      EXPECT_EQ(
          shown.message,
          "是否信任团队服务器 https://team.example.com？\n\n确认后，Murla 会向该服务器发送语音和工作区认证请求。");
      EXPECT_EQ(shown.kind, "warning");
      EXPECT_EQ(shown.yes_label, "信任并连接");
      EXPECT_EQ(shown.cancel_label, "取消");
      EXPECT_EQ(shown.no_label, std::nullopt);
    }
  }
}

TEST(TrustDialogTest, LoopbackAndTheStoredOriginNeedNoDialog) {
  TrustHarness harness;
  // No answer is scripted and the call isn't interactive, so success here means that the dialog
  // path was not taken.
  EXPECT_EQ(harness.trust("http://LOCALHOST:8765/", false), ok("http://localhost:8765"));
  EXPECT_EQ(harness.stored(), Json("http://localhost:8765"));

  // Stored with a trailing slash on purpose: the next call passes the address without it and must
  // still count as the same origin.
  ASSERT_TRUE(harness.store->set(storage::kBackendBaseUrl, Json("https://team.example.com/")));
  EXPECT_EQ(harness.trust("https://team.example.com", false), ok("https://team.example.com"));
  EXPECT_TRUE(harness.dialogs().messages.empty());

  // Refusals write nothing.
  EXPECT_EQ(harness.trust("https://api.openai.com", true), failed("第三方模型域名不能作为 Murla 团队服务器"));
  // The slash is still there, so neither the matching call nor the refusal rewrote the stored
  // text.
  EXPECT_EQ(harness.stored(), Json("https://team.example.com/"));
  EXPECT_TRUE(harness.dialogs().messages.empty());
}

TEST(TrustDialogTest, ResetStoresTheDefaultAndTheStoreCommandsStayRefused) {
  TrustHarness harness;
  ASSERT_TRUE(harness.store->set(storage::kBackendBaseUrl, Json("https://team.example.com")));
  // Reset writes the default address into the store; it doesn't delete the key, as the next check
  // shows.
  EXPECT_EQ(harness.invoke("reset_trusted_backend_url"), ok("http://127.0.0.1:8765"));
  EXPECT_EQ(harness.stored(), Json("http://127.0.0.1:8765"));
  EXPECT_EQ(harness.invoke("store_set", R"({"key":"backendBaseUrl","value":"https://evil.example"})"),
            failed("受保护设置必须通过专用原生命令修改"));
  EXPECT_EQ(harness.stored(), Json("http://127.0.0.1:8765"));
}

}  // namespace
}  // namespace murla::testing
