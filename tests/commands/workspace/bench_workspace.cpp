// Client budget: a stream ticket as the command gets it (origin check, store
// read, keyring lookup, a fresh client, the request, the reply checks)
// against a bare libcurl POST of the same request to the same server.

#include <benchmark/benchmark.h>

#include "commands/workspace.h"
#include "tests/support/bare_curl_post.h"
#include "tests/support/benchmark_ratios.h"
#include "tests/support/enrolled_client.h"

namespace {

using namespace murla;
using namespace murla::testing;

using Fixture = EnrolledClient;

Fixture& fixture() {
  static Fixture f;
  static const bool made = (f.start(), true);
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
