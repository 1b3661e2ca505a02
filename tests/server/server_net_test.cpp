// The workspace server's connection handling against a real server process
// over real sockets: what an unauthenticated caller may send, the connection
// caps, idle connections, running out of descriptors, failed logins and a
// clean end however the clients behave.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

using namespace std::chrono_literals;

// Sends the header, then the body in pieces, watching for an answer between
// pieces; the answer's status (0 when none came) and the bytes of body sent.
std::pair<int, std::size_t> send_until_answered(std::uint16_t port, const std::string& head, std::size_t body_bytes) {
  RawConnection c(port);
  if (!c.send(head)) return {0, 0};
  const std::string piece(std::size_t{64} * 1024, 'x');
  std::size_t sent = 0;
  while (sent < body_bytes && !c.readable(0ms)) {
    const std::size_t n = std::min(piece.size(), body_bytes - sent);
    if (!c.send(std::string_view(piece).substr(0, n))) break;
    sent += n;
  }
  return {status_of(c.receive_head(10s)), sent};
}

TEST(ServerNetTest, BodiesOfCallersWithoutACredentialAreRefusedFromTheHeader) {
  ServerProcess server(ServerOptions{.create_invite = false});
  ASSERT_TRUE(server.started());
  const std::string token = server.enroll();
  const std::int64_t peak_before = peak_resident_kib(server.pid());
  ASSERT_GT(peak_before, 0);

  // Sixteen callers at once, each announcing 31 MiB of feedback without a
  // credential: every one is answered 401 long before its body is through,
  // and the server does not keep what they send.
  constexpr std::size_t kBody = std::size_t{31} * 1024 * 1024;
  const std::string head =
      request_head("POST", "/api/v1/feedback/tickets",
                   {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(kBody)}});
  std::vector<std::pair<int, std::size_t>> results(16);
  {
    std::vector<std::jthread> callers;
    callers.reserve(results.size());
    for (auto& result : results)
      callers.emplace_back([&] { result = send_until_answered(server.port(), head, kBody); });
  }
  for (const auto& [status, sent] : results) {
    EXPECT_EQ(status, 401);
    EXPECT_LT(sent, kBody) << "the answer came only after the whole body";
  }
  const std::int64_t growth_kib = peak_resident_kib(server.pid()) - peak_before;
  EXPECT_LT(growth_kib, 24 * 1024) << "the server's peak memory grew by " << growth_kib / 1024 << " MiB";

  struct Case {
    const char* name;
    std::string head;
    std::string body;
    int status;
  };
  const std::string big = std::to_string(5 * 1024 * 1024);
  const std::vector<Case> cases = {
      {"a wrong credential",
       request_head("POST", "/api/v1/feedback/tickets",
                    {{"Content-Length", big}, {"Authorization", "Bearer not-a-member-token-0123456789abcdef"}}),
       "", 401},
      {"a transcript upload without one",
       request_head("POST", "/api/v1/transcript-sessions/00000000-0000-4000-8000-000000000001/events",
                    {{"Content-Length", big}}),
       "", 401},
      {"a large enrollment", request_head("POST", "/api/v1/enrollment/exchange", {{"Content-Length", big}}), "", 413},
      {"a large chunked enrollment",
       request_head("POST", "/api/v1/enrollment/exchange", {{"Transfer-Encoding", "chunked"}}),
       "4000\r\n" + std::string(0x4000, 'x') + "\r\n4000\r\n" + std::string(0x4000, 'x') + "\r\n0\r\n\r\n", 413},
      {"an administrator request without the password",
       request_head("POST", "/api/v1/admin/invites", {{"Content-Length", big}}), "", 401},
      {"a member's large feedback is read and judged",
       request_head("POST", "/api/v1/feedback/tickets",
                    {{"Content-Length", "5"}, {"Authorization", "Bearer " + token}}),
       "{bad}", 422},
  };
  for (const Case& c : cases) {
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.send(c.head + c.body)) << c.name;
    EXPECT_EQ(status_of(connection.receive_head(10s)), c.status) << c.name;
  }

  // A client that waits for "100 Continue" gets the refusal instead, or the
  // go-ahead when it may send.
  RawConnection refused(server.port());
  refused.send(request_head("POST", "/api/v1/feedback/tickets", {{"Content-Length", big}, {"Expect", "100-continue"}}));
  EXPECT_EQ(status_of(refused.receive_head(10s)), 401);
  RawConnection allowed(server.port());
  allowed.send(
      request_head("POST", "/api/v1/feedback/tickets",
                   {{"Content-Length", "5"}, {"Expect", "100-continue"}, {"Authorization", "Bearer " + token}}));
  EXPECT_EQ(status_of(allowed.receive_head(5s)), 100);
  allowed.send("{bad}");
  EXPECT_EQ(status_of(allowed.receive_head(10s)), 422);
  EXPECT_EQ(server.get("/healthz").status, 200);
}

// Opens a keep-alive connection and has one request answered on it, so
// that the server holds it open.
std::unique_ptr<RawConnection> held_connection(std::uint16_t port, const std::string& from, int* status) {
  auto c = std::make_unique<RawConnection>(port, from);
  c->send(request_head("GET", "/healthz"));
  *status = status_of(c->receive_head(5s));
  return c;
}

TEST(ServerNetTest, ConnectionsAreCappedPerAddressAndInAll) {
  ServerProcess server(ServerOptions{
      .create_invite = false,
      .extra_args = {"--max-connections", "6", "--max-connections-per-address", "4", "--idle-timeout", "60"}});
  ASSERT_TRUE(server.started());
  struct Step {
    const char* name;
    const char* from;
    int status;
  };
  const std::vector<Step> steps = {
      {"first from one address", "127.0.0.1", 200},
      {"second", "127.0.0.1", 200},
      {"third", "127.0.0.1", 200},
      {"fourth", "127.0.0.1", 200},
      {"fifth from the same address", "127.0.0.1", 503},
      {"another address", "127.0.0.2", 200},
      {"its second: six in all", "127.0.0.2", 200},
      {"a third address over the total", "127.0.0.3", 503},
  };
  std::vector<std::unique_ptr<RawConnection>> held;
  for (const Step& s : steps) {
    int status = 0;
    held.push_back(held_connection(server.port(), s.from, &status));
    ASSERT_TRUE(held.back()->connected()) << s.name << " (is " << s.from << " a loopback address here?)";
    EXPECT_EQ(status, s.status) << s.name;
  }
  // One connection of the first address ends: its place is free again.
  held.front()->close();
  int status = 0;
  for (int i = 0; i < 50 && status != 200; ++i) {
    std::this_thread::sleep_for(100ms);
    held_connection(server.port(), "127.0.0.1", &status);
  }
  EXPECT_EQ(status, 200);
}

TEST(ServerNetTest, IdleAndTricklingConnectionsAreClosedEarly) {
  ServerProcess server(ServerOptions{.create_invite = false, .extra_args = {"--idle-timeout", "1"}});
  ASSERT_TRUE(server.started());
  RawConnection silent(server.port());
  RawConnection trickling(server.port());
  RawConnection after_an_answer(server.port());
  after_an_answer.send(request_head("GET", "/healthz"));
  EXPECT_EQ(status_of(after_an_answer.receive_head(1s)), 200);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> trickling_closed = false;
  std::jthread trickle([&] {
    const std::string head = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (char byte : head + std::string(100, 'a')) {
      if (!trickling.send(std::string(1, byte))) break;
      if (trickling.closed_by_server(200ms)) {
        trickling_closed = true;
        break;
      }
    }
  });
  EXPECT_TRUE(silent.closed_by_server(5s)) << "a connection that never sent a byte";
  EXPECT_TRUE(after_an_answer.closed_by_server(5s)) << "an idle keep-alive connection";
  trickle.join();
  EXPECT_TRUE(trickling_closed) << "a header sent a byte at a time";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(server.get("/healthz").status, 200);
}

TEST(ServerNetTest, OutOfDescriptorsTheListenerPausesAndServesAgainOnceTheyFree) {
  ServerProcess server(ServerOptions{
      .create_invite = false,
      .extra_args = {"--max-connections", "1000", "--max-connections-per-address", "1000", "--idle-timeout", "60"},
      .open_files_limit = 64});
  ASSERT_TRUE(server.started());
  std::vector<std::unique_ptr<RawConnection>> hogs;
  hogs.reserve(100);
  for (int i = 0; i < 100; ++i) hogs.push_back(std::make_unique<RawConnection>(server.port()));
  // The server holds as many as it has descriptors for; the rest wait in the
  // listen queue while every accept fails.
  std::this_thread::sleep_for(1s);
  const auto cpu_before = cpu_time(server.pid());
  std::this_thread::sleep_for(3s);
  const auto cpu_used = cpu_time(server.pid()) - cpu_before;
  EXPECT_LT(cpu_used, 300ms) << "the listener spins while it cannot accept";

  hogs.clear();
  int status = 0;
  const auto freed = std::chrono::steady_clock::now();
  while (status != 200 && std::chrono::steady_clock::now() - freed < 15s) {
    status = server.get("/healthz").status;
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200) << "health did not answer once the descriptors were free";
  const std::string log = server.error_output();
  std::size_t warnings = 0;
  for (auto at = log.find("cannot accept connections"); at != std::string::npos;
       at = log.find("cannot accept connections", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << "one warning for the whole shortage";
}

TEST(ServerNetTest, AHeldBackAddressStillGetsInWithTheRightPasswordAndOthersAreNotHeldBack) {
  ServerProcess server(ServerOptions{.extra_args = {"--failure-limit", "3"}});
  ASSERT_TRUE(server.started());
  auto login = [&](const std::string& from, const std::string& password) {
    RawConnection c(server.port(), from);
    Headers headers = basic("admin", password);
    headers.emplace_back("Connection", "close");
    c.send(request_head("GET", "/api/v1/admin/members", headers));
    const std::string answer = c.receive(5s);
    return std::pair{status_of(answer), answer};
  };
  std::vector<int> statuses;
  statuses.reserve(4);
  for (int i = 0; i < 4; ++i) statuses.push_back(login("127.0.0.1", "guess").first);
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 401, 429}));
  const auto [held_status, held_answer] = login("127.0.0.1", "guess");
  EXPECT_EQ(held_status, 429);
  EXPECT_NE(held_answer.find("Retry-After: "), std::string::npos);

  // Another address is judged on its own.
  EXPECT_EQ(login("127.0.0.2", "guess").first, 401);
  EXPECT_EQ(login("127.0.0.2", ServerProcess::kAdminPassword).first, 200);

  // The held-back address gets in with the right password within a few
  // pauses, and then starts afresh.
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  while (status != 200 && std::chrono::steady_clock::now() - start < 20s) {
    status = login("127.0.0.1", ServerProcess::kAdminPassword).first;
    EXPECT_TRUE(status == 200 || status == 429) << status;
    if (status != 200) std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(login("127.0.0.1", "guess").first, 401);

  // Enrollment is held back the same way, and the right invite gets in.
  const std::string unknown = compact_json(
      Json{{"invite_code", "222222222222"}, {"user_name", "A"}, {"device_label", "B"}, {"client_version", "0.0.77"}});
  std::vector<int> enrollments;
  enrollments.reserve(4);
  for (int i = 0; i < 4; ++i) enrollments.push_back(server.post("/api/v1/enrollment/exchange", unknown).status);
  EXPECT_EQ(enrollments, (std::vector<int>{400, 400, 400, 429}));
  const std::string right = compact_json(
      Json{{"invite_code", server.invite()}, {"user_name", "A"}, {"device_label", "B"}, {"client_version", "0.0.77"}});
  status = 0;
  const auto again = std::chrono::steady_clock::now();
  while (status != 200 && std::chrono::steady_clock::now() - again < 20s) {
    status = server.post("/api/v1/enrollment/exchange", right).status;
    if (status != 200) std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(status, 200);

  const std::string log = server.error_output();
  EXPECT_NE(log.find("administrator login failed from 127.0.0.1"), std::string::npos);
  EXPECT_NE(log.find("administrator logins from 127.0.0.1 are held back after 3 failures"), std::string::npos);
  EXPECT_NE(log.find("enrollments from 127.0.0.1 are held back after 3 failures"), std::string::npos);
  EXPECT_NE(log.find("enrollment refused from 127.0.0.1: invite_invalid"), std::string::npos);
  EXPECT_NE(log.find("administrator GET /api/v1/admin/members from 127.0.0.2: 200"), std::string::npos);
  for (const std::string& secret :
       {std::string(ServerProcess::kAdminPassword), std::string("guess"), server.invite()}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(ServerNetTest, WarnsWhenItListensBeyondLoopback) {
  ServerProcess open(ServerOptions{.admin = false, .create_invite = false, .control = false, .listen_host = "0.0.0.0"});
  ASSERT_TRUE(open.started());
  EXPECT_NE(open.error_output().find("0.0.0.0 is not a loopback address: this server speaks plain HTTP"),
            std::string::npos);
  ServerProcess local(ServerOptions{.admin = false, .create_invite = false, .control = false});
  ASSERT_TRUE(local.started());
  EXPECT_EQ(local.error_output().find("not a loopback address"), std::string::npos);
}

// Every test's server must end cleanly (the harness fails the test
// otherwise); this ends it many times over, with and without connections
// coming and going, some as soon as it announced its port, because the
// faults this guards against (the listener closed on one thread while its
// accept completed on another; a signal before it was watched) lie in narrow
// windows of the start and the end.
// NOLINTNEXTLINE(readability-function-size): the signal among its clients, one scenario read top to bottom
TEST(ServerNetTest, EndsCleanlyOnSigtermWhateverItIsDoing) {
  // One worker stops its servers the moment they announce their port; the
  // others a little later, half of the time while connections come and go.
  struct Worker {
    bool at_once;
    int rounds;
  };
  const std::vector<Worker> workers = {{true, 30}, {false, 50}, {false, 50}, {false, 50}};
  std::vector<std::string> problems(workers.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < workers.size(); ++w) {
      threads.emplace_back([w, &workers, &problems] {
        for (int round = 0; round < workers[w].rounds && problems[w].empty(); ++round) {
          ServerProcess server(ServerOptions{
              .admin = false, .create_invite = false, .control = false, .extra_args = {"--threads", "8"}});
          if (!server.started()) {
            problems[w] = "did not start";
            break;
          }
          std::atomic<bool> done = false;
          {
            std::vector<std::jthread> clients;
            if (!workers[w].at_once && round % 2 == 1) {
              for (int i = 0; i < 2; ++i) {
                clients.emplace_back([&] {
                  while (!done) {
                    RawConnection c(server.port());
                    if (!c.connected()) break;
                    c.send(request_head("GET", "/healthz"));
                  }
                });
              }
            }
            if (!workers[w].at_once) std::this_thread::sleep_for(std::chrono::milliseconds(40 + round * 7 % 50));
            server.stop();
            done = true;
          }
          if (const std::string problem = server.exit_problem(); !problem.empty()) {
            problems[w] = "round " + std::to_string(round) + ": " + problem;
          }
        }
      });
    }
  }
  for (const std::string& problem : problems) EXPECT_EQ(problem, "");
}

// The accept, the listener's pause while descriptors run out and the end on a
// signal must never meet on two threads (a listener closed under a starting
// accept crashes the server). This ends servers over and over, by either
// signal they end on, while connections pour in from several addresses, and
// while the listener keeps running out of descriptors and pausing.
// NOLINTNEXTLINE(readability-function-size): the signal among its clients, one scenario read top to bottom
TEST(ServerNetTest, EndsCleanlyOnEitherSignalWhileConnectionsPourInOrTheListenerIsPaused) {
  struct Case {
    const char* name;
    int signal;
    std::optional<int> open_files_limit;
  };
  const std::vector<Case> cases = {{"SIGTERM, connections pouring in", SIGTERM, std::nullopt},
                                   {"SIGINT, connections pouring in", SIGINT, std::nullopt},
                                   {"SIGTERM, out of descriptors", SIGTERM, 40},
                                   {"SIGINT, out of descriptors", SIGINT, 40}};
  constexpr int kRounds = 8;
  constexpr int kClients = 6;
  for (const Case& c : cases) {
    int paused_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
      ServerProcess server(ServerOptions{.admin = false,
                                         .create_invite = false,
                                         .control = false,
                                         .extra_args = {"--threads", "8"},
                                         .open_files_limit = c.open_files_limit});
      ASSERT_TRUE(server.started()) << c.name;
      std::atomic<bool> done = false;
      {
        std::vector<std::jthread> clients;
        clients.reserve(kClients);
        for (int t = 0; t < kClients; ++t) {
          clients.emplace_back([&, t] {
            // Each client from an address of its own, so that neither its
            // ports nor the per-address cap run out first.
            const std::string from = "127.0.0." + std::to_string(t + 2);
            // The first connections stay open, holding descriptors.
            std::vector<std::unique_ptr<RawConnection>> held;
            for (int i = 0; !done; ++i) {
              auto conn = std::make_unique<RawConnection>(server.port(), from);
              if (!conn->connected()) continue;
              if (i % 3 == 0) conn->send(request_head("GET", "/healthz"));
              if (held.size() < 8) {
                held.push_back(std::move(conn));
              } else if (i % 2 == 0) {
                conn->reset();
              }
            }
          });
        }
        if (c.open_files_limit) {
          // The signal is to meet a listener that has run out: on a starved
          // machine the clients need longer than the delay below to get there.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (server.error_output().find("cannot accept connections") == std::string::npos &&
                 std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + round * 37 % 200));
        server.stop(c.signal);
        done = true;
      }
      if (server.error_output().find("cannot accept connections") != std::string::npos) ++paused_rounds;
      ASSERT_EQ(server.exit_problem(), "") << c.name << ", round " << round;
    }
    if (c.open_files_limit) {
      EXPECT_GT(paused_rounds, 0) << c.name << ": the listener never ran out of descriptors";
    }
  }
}

constexpr std::string_view kImagePath = "/api/desktop-updates/macos/arm64/Murla-0.0.78.dmg";

// Writes a 6 MiB update image to `image`: the options of a server that offers it.
ServerOptions offering_update_image(const std::filesystem::path& image) {
  std::string content(std::size_t{6} * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  std::ofstream(image, std::ios::binary) << content;
  return ServerOptions{
      .create_invite = false,
      .extra_args = {"--update-image", image.string(), "--update-version", "0.0.78", "--threads", "4"}};
}

TEST(ServerNetTest, TheUpdateImageSurvivesEveryFaultAndClientsThatGiveUp) {
  TempDir folder;
  const auto image = folder / "package.tar.gz";
  ServerProcess server(offering_update_image(image));
  ASSERT_TRUE(server.started());
  const std::string path(kImagePath);
  const std::vector<Json> faults = {
      Json(), Json{{"oversize_bytes", 300001}, {"chunked", true}}, Json{{"oversize_bytes", 300001}},
      Json{{"status", 200}, {"body", "short"}, {"chunked", true}}, Json{{"delay_ms", 30}}};
  // How much the client reads before it gives up, and how it goes.
  const std::vector<std::size_t> caps = {0, 100, 70000, std::size_t{3} * 1024 * 1024};
  enum class Leave { Close, Reset, StopReading };
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (const Json& fault : faults) {
    server.control("DELETE", "faults");
    if (!fault.is_null()) {
      Json f = fault;
      f["path"] = path;
      ASSERT_EQ(server.control("POST", "faults", Json{{"faults", Json::array({f})}}).status, 200);
    }
    for (std::size_t cap : caps) {
      for (Leave leave : {Leave::Close, Leave::Reset, Leave::StopReading}) {
        auto c = std::make_unique<RawConnection>(server.port());
        c->send(request_head("GET", path));
        std::size_t got = 0;
        while (got < cap) {
          const std::string piece = c->receive(20ms);
          if (piece.empty()) break;
          got += piece.size();
        }
        if (leave == Leave::StopReading) {
          stalled.push_back(std::move(c));
        } else if (leave == Leave::Reset) {
          c->reset();
        }
      }
    }
  }
  // Several readers at once, while the image is cut short under them.
  server.control("DELETE", "faults");
  {
    std::vector<std::jthread> readers;
    readers.reserve(6);
    for (int i = 0; i < 6; ++i) {
      readers.emplace_back([&] {
        RawConnection c(server.port());
        c.send(request_head("GET", path));
        while (!c.receive(200ms).empty()) {
        }
      });
    }
    std::this_thread::sleep_for(50ms);
    std::filesystem::resize_file(image, 1000);
  }
  EXPECT_EQ(server.get("/healthz").status, 200);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(server.exit_problem(), "");
}

// Twelve clients download the update image over and over, each giving up at
// another point (closing or resetting), while the server is ended in the
// middle of their transfers.
// NOLINTNEXTLINE(readability-function-size): the signal among its clients, one scenario read top to bottom
TEST(ServerNetTest, EndsCleanlyOnSigtermWhileUpdateImagesAreBeingSentAndAbandoned) {
  for (int round = 0; round < 3; ++round) {
    TempDir folder;
    ServerProcess server(offering_update_image(folder / "package.tar.gz"));
    ASSERT_TRUE(server.started());
    const std::string path(kImagePath);
    std::atomic<bool> done = false;
    {
      std::vector<std::jthread> readers;
      readers.reserve(12);
      for (int t = 0; t < 12; ++t) {
        readers.emplace_back([&, t] {
          for (int i = 0; !done && i < 200; ++i) {
            RawConnection c(server.port());
            c.send(request_head("GET", path));
            // Anywhere from nothing to past the end of the image.
            const std::size_t cap = (t * 7919 + i * 104729) % (7 * 1024 * 1024);
            std::size_t got = 0;
            while (got < cap && !done) {
              const std::string piece = c.receive(5ms);
              if (piece.empty()) break;
              got += piece.size();
            }
            if ((i + t) % 2) c.reset();
          }
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + round * 150));
      server.stop();
      done = true;
    }
    ASSERT_EQ(server.exit_problem(), "") << round;
  }
}

// The update image's file can change on disk while it is being sent: cut
// short, replaced, removed. Readers keep downloading and giving up while it
// changes under them, some answers wait on a delay, and the server is ended
// in the middle of it all.
// NOLINTNEXTLINE(readability-function-size): the signal among its clients, one scenario read top to bottom
TEST(ServerNetTest, EndsCleanlyOnSigtermWhileTheUpdateImageChangesUnderItsReaders) {
  using Change = std::function<void(const std::filesystem::path& image, int step)>;
  const auto write_image = [](const std::filesystem::path& to, std::size_t bytes) {
    std::ofstream(to, std::ios::binary) << std::string(bytes, 'm');
  };
  struct Case {
    const char* name;
    Change change;
    bool delayed;
  };
  const std::vector<Case> cases = {{"cut short and grown again",
                                    [](const std::filesystem::path& image, int step) {
                                      std::filesystem::resize_file(image, step % 2 ? 1000 : 6 * 1024 * 1024);
                                    },
                                    false},
                                   {"replaced by a rename",
                                    [&](const std::filesystem::path& image, int step) {
                                      const auto next = image.string() + ".next";
                                      write_image(next, step % 2 ? 4096 : 3 * 1024 * 1024);
                                      std::filesystem::rename(next, image);
                                    },
                                    false},
                                   {"removed and put back",
                                    [&](const std::filesystem::path& image, int step) {
                                      if (step % 2) {
                                        std::filesystem::remove(image);
                                      } else {
                                        write_image(image, std::size_t{2} * 1024 * 1024);
                                      }
                                    },
                                    false},
                                   {"answers delayed, unchanged", [](const std::filesystem::path&, int) {}, true}};
  const std::string path(kImagePath);
  for (const Case& c : cases) {
    TempDir folder;
    const auto image = folder / "package.tar.gz";
    ServerProcess server(offering_update_image(image));
    ASSERT_TRUE(server.started()) << c.name;
    if (c.delayed) {
      const Json fault{{"path", path}, {"delay_ms", 40}};
      ASSERT_EQ(server.control("POST", "faults", Json{{"faults", Json::array({fault})}}).status, 200) << c.name;
    }
    std::atomic<bool> done = false;
    {
      std::vector<std::jthread> threads;
      threads.reserve(8);
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; !done; ++i) {
            RawConnection conn(server.port());
            conn.send(request_head("GET", path) + (i % 3 ? "" : request_head("GET", path)));
            const std::size_t cap = (t * 7919 + i * 104729) % (4 * 1024 * 1024);
            std::size_t got = 0;
            while (got < cap && !done) {
              const std::string piece = conn.receive(5ms);
              if (piece.empty()) break;
              got += piece.size();
            }
            if ((i + t) % 2) conn.reset();
          }
        });
      }
      threads.emplace_back([&] {
        for (int step = 0; !done; ++step) {
          c.change(image, step);
          std::this_thread::sleep_for(3ms);
        }
      });
      std::this_thread::sleep_for(600ms);
      server.stop();
      done = true;
    }
    EXPECT_EQ(server.exit_problem(), "") << c.name;
  }
}

}  // namespace
}  // namespace murla::testing
