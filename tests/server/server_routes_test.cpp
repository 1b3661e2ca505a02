// The server's route tables against a real server over loopback: every row
// admits the callers its access names and no others, takes a body up to its
// limit and no larger, and its path answers other methods with 405. A new
// endpoint is checked here by being a row.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "server/control_api.h"
#include "server/routes.h"
#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

using server::Access;

// A row as the tests read it, from either table.
struct Row {
  std::string method;
  std::string pattern;
  Access access;
  std::size_t body_limit;
};

template <class Service>
void add_rows(std::vector<Row>& rows, std::span<const server::Route<Service>> table) {
  for (const auto& r : table) rows.push_back(Row{std::string(r.method), std::string(r.path), r.access, r.body_limit});
}

std::vector<Row> all_rows() {
  std::vector<Row> rows;
  add_rows(rows, server::workspace_routes());
  add_rows(rows, server::control_routes());
  return rows;
}

// The row's path with a sample id and file name in place of its pattern.
std::string sample_path(std::string path) {
  if (const auto at = path.find("{id}"); at != std::string::npos) {
    path.replace(at, 4, "00000000-0000-4000-8000-00000000a001");
  }
  if (path.ends_with('*')) path.replace(path.size() - 1, 1, "Murla-9.9.9.dmg");
  return path;
}

enum class Caller { Nobody, Member, Administrator, Control };

// Whom each access lets through, as a caller sees it.
bool admits(Access access, Caller caller) {
  switch (access) {
    case Access::Anyone:
    case Access::AdministratorChallenge:
    case Access::StreamTicket: return true;  // the ticket comes with the upgrade
    case Access::Member: return caller == Caller::Member;
    case Access::Administrator: return caller == Caller::Administrator;
    case Access::ControlToken: return caller == Caller::Control;
  }
  return false;
}

Caller admitted_caller(Access access) {
  switch (access) {
    case Access::Member: return Caller::Member;
    case Access::Administrator: return Caller::Administrator;
    case Access::ControlToken: return Caller::Control;
    default: return Caller::Nobody;
  }
}

std::set<std::string> methods_of(const std::string& allow) {
  std::set<std::string> methods;
  std::istringstream in(allow);
  for (std::string method; std::getline(in, method, ',');) methods.insert(method.substr(method.find_first_not_of(' ')));
  return methods;
}

class ServerRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Wrong administrator credentials count as failed logins: none is held back here.
    server_ = new ServerProcess(ServerOptions{.extra_args = {"--failure-limit", "100000"}});
    if (server_->started()) token_ = server_->enroll("Route Member");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->started()) << server_->error_output(); }

  static Headers headers_of(Caller caller) {
    switch (caller) {
      case Caller::Nobody: return {};
      case Caller::Member: return bearer(token_);
      case Caller::Administrator: return basic(ServerProcess::kAdminUser, ServerProcess::kAdminPassword);
      case Caller::Control: return {{"X-Murla-Control-Token", ServerProcess::kControlToken}};
    }
    return {};
  }

  static ServerProcess* server_;
  static std::string token_;
};
ServerProcess* ServerRoutesTest::server_ = nullptr;
std::string ServerRoutesTest::token_;

TEST_F(ServerRoutesTest, EveryRowAdmitsTheCallersItNamesWithBodiesUpToItsLimit) {
  // The endpoints anyone may call: every other row asks for a credential.
  const std::set<std::pair<std::string, std::string>> open = {
      {"GET", "/healthz"},
      {"POST", "/api/v1/enrollment/exchange"},
      {"GET", std::string(server::kStreamPath)},
      {"GET", "/api/desktop-updates/macos/arm64/manifest"},
      {"GET", "/api/desktop-updates/macos/arm64/*"},
      {"POST", "/api/v1/admin/challenge"},
  };
  const std::vector<std::pair<Caller, const char*>> callers = {{Caller::Nobody, "no credential"},
                                                               {Caller::Member, "a member"},
                                                               {Caller::Administrator, "the administrator"},
                                                               {Caller::Control, "the control token"}};
  const std::uint16_t port = server_->port();
  for (const Row& row : all_rows()) {
    SCOPED_TRACE(row.method + " " + row.pattern);
    EXPECT_EQ(admits(row.access, Caller::Nobody), open.contains({row.method, row.pattern}));
    // Only a caller with a credential may send more than a small body.
    if (admits(row.access, Caller::Nobody)) EXPECT_EQ(row.body_limit, server::kSmallBodyLimit);
    const std::string path = sample_path(row.pattern);
    for (const auto& [caller, name] : callers) {
      SCOPED_TRACE(name);
      const Headers headers = headers_of(caller);
      const bool admitted = admits(row.access, caller);
      // A refused caller is answered from the header, before the body.
      EXPECT_EQ(admission_status(port, row.method, path, row.body_limit, headers), admitted ? 100 : 401);
      EXPECT_EQ(admission_status(port, row.method, path, row.body_limit + 1, headers), admitted ? 413 : 401);
      // Without a body the endpoint answers an admitted caller itself.
      const int status = http_request(port, row.method, path, "", headers).status;
      if (admitted) {
        EXPECT_TRUE(status != 0 && status != 401 && status != 403 && status != 405) << status;
      } else {
        EXPECT_EQ(status, 401);
      }
    }
    if (row.access == Access::StreamTicket) {
      ASSERT_EQ(row.pattern, server::kStreamPath);
      EXPECT_EQ(upgrade_status(port, {"murla.v1"}, bearer(token_)), 401);
      EXPECT_EQ(upgrade_status(port, {"murla.v1", "murla-ticket." + server_->ticket(token_)}), 101);
    }
  }
}

TEST_F(ServerRoutesTest, OnlyTheAdministrationsRowsRefuseRequestsFromOtherSites) {
  const Headers other_site{{"Sec-Fetch-Site", "cross-site"}};
  for (const Row& row : all_rows()) {
    SCOPED_TRACE(row.method + " " + row.pattern);
    Headers headers = headers_of(admitted_caller(row.access));
    headers.insert(headers.end(), other_site.begin(), other_site.end());
    const bool administration = row.access == Access::Administrator || row.access == Access::AdministratorChallenge;
    // The administration's rows are those under its prefix, the control's those under its own.
    EXPECT_EQ(administration, row.pattern.starts_with(server::kAdministrationPrefix));
    EXPECT_EQ(row.access == Access::ControlToken, row.pattern.starts_with(server::ControlApi::kPrefix));
    EXPECT_EQ(admission_status(server_->port(), row.method, sample_path(row.pattern), 1, headers),
              administration ? 403 : 100);
  }
}

TEST_F(ServerRoutesTest, APathUnderTheAdministrationThatIsNoRowsChecksItsCallerAsTheAdministrator) {
  const std::uint16_t port = server_->port();
  const std::string path = std::string(server::kAdministrationPrefix) + "no-such-endpoint";
  const Headers administrator = basic(ServerProcess::kAdminUser, ServerProcess::kAdminPassword);
  Headers other_site = administrator;
  other_site.emplace_back("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(http_request(port, "GET", path).status, 401);
  EXPECT_EQ(admission_status(port, "POST", path, 1), 401);
  EXPECT_EQ(http_request(port, "GET", path, "", other_site).status, 403);
  EXPECT_EQ(http_request(port, "GET", path, "", administrator).status, 404);
  EXPECT_EQ(http_request(port, "GET", "/api/v1/no-such-endpoint").status, 404);
}

TEST_F(ServerRoutesTest, APathAnswersAMethodOfNoRowWith405NamingItsRowsMethods) {
  const std::vector<Row> rows = all_rows();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    std::set<std::string> expected;
    for (const Row& other : rows) {
      if (other.pattern == row.pattern) expected.insert(other.method);
    }
    const HttpReply reply =
        http_request(server_->port(), "PUT", sample_path(row.pattern), "", headers_of(admitted_caller(row.access)));
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(methods_of(reply.header("allow")), expected) << reply.header("allow");
  }
}

}  // namespace
}  // namespace murla::testing
