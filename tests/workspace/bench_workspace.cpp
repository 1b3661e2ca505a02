// Client budget: a stream ticket as the command gets it (origin check, store
// read, keyring lookup, a fresh client, the request, the reply checks)
// against a bare libcurl POST of the same request to the same server.

#include <benchmark/benchmark.h>

#include "base/logging.h"
#include "commands/keychain.h"
#include "commands/workspace.h"
#include "platform/keyring/memory_keyring.h"
#include "storage/settings.h"
#include "storage/storage.h"
#include "tests/server/server_harness.h"
#include "tests/support/bare_curl_post.h"
#include "tests/support/benchmark_ratios.h"

namespace {

using namespace murla;
using namespace murla::testing;

struct Fixture {
  TempDir folder;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<storage::Storage> store;
  platform::keyring::MemoryKeyring keys;
  std::string token;
  std::string base_url;
};

Fixture& fixture() {
  static Fixture f;
  static const bool made = [] {
    log::init("warn", false);
    f.server = std::make_unique<ServerProcess>(ServerOptions{.create_invite = false, .control = false});
    f.token = f.server->enroll();
    f.base_url = "http://127.0.0.1:" + std::to_string(f.server->port());
    f.store = std::move(storage::Storage::open(f.folder / "murla.db").value());
    static_cast<void>(f.store->set(storage::kBackendBaseUrl, Json(f.base_url)));
    static_cast<void>(commands::keychain::set_workspace_token(f.keys, f.token));
    return true;
  }();
  (void)made;
  return f;
}

void BM_BareCurlTicketPost(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string url = f.base_url + "/api/v1/workspace/stream-ticket";
  const std::vector<std::string> headers = {"Authorization: Bearer " + f.token};
  for (auto _ : state) {
    if (bare_curl_post(url, headers, "") != 200) state.SkipWithError("bare request failed");
  }
}
BENCHMARK(BM_BareCurlTicketPost)->UseRealTime();

void BM_StreamTicketCommand(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto ticket = commands::workspace::request_workspace_stream_ticket(f.keys, *f.store, f.base_url);
    if (!ticket) state.SkipWithError(ticket.error().text.c_str());
  }
}
BENCHMARK(BM_StreamTicketCommand)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks_and_print_ratios(argc, argv, "workspace client",
                                         {{"BM_StreamTicketCommand", "BM_BareCurlTicketPost"}});
}
