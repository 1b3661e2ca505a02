// The failed-login limiter on its own, with the time given by the test.
#include "server/failure_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla::server {
namespace {

using Gate = FailureLimiter::Gate;

FailureLimiter::Limits limits(int per_minute, std::size_t clients = 4096) {
  return FailureLimiter::Limits{
      .failures_per_minute = per_minute, .max_clients = clients, .first_pause_ms = 1000, .max_pause_ms = 8000};
}

// One attempt of a client at a time: what the gate said, and what the
// attempt was (a failure or a success) when it was checked.
struct Step {
  std::int64_t at_ms;
  bool right;
  Gate gate;
};

struct Case {
  const char* name;
  int per_minute;
  std::vector<Step> steps;
};

TEST(FailureLimiterTest, HoldsBackAfterTheLimitAndChecksOneAttemptPerGrowingPause) {
  const std::vector<Case> cases = {
      {"below the limit every attempt is checked",
       3,
       {{0, false, Gate::Open}, {10, false, Gate::Open}, {20, true, Gate::Open}}},
      {"at the limit the next attempt in the pause is refused, even the right one",
       3,
       {{0, false, Gate::Open},
        {1, false, Gate::Open},
        {2, false, Gate::Open},
        {3, false, Gate::Refused},
        {500, true, Gate::Refused}}},
      {"after the pause the right answer gets in and the client starts afresh",
       3,
       {{0, false, Gate::Open},
        {1, false, Gate::Open},
        {2, false, Gate::Open},
        {1002, true, Gate::Trial},
        {1003, false, Gate::Open},
        {1004, false, Gate::Open}}},
      {"every failed check doubles the pause up to the ceiling",
       2,
       {{0, false, Gate::Open},
        {1, false, Gate::Open},  // held from 1 ms, next check at 1001
        {1001, false, Gate::Trial},
        {2999, true, Gate::Refused},  // pause 2 s: next check at 3001
        {3001, false, Gate::Trial},
        {7000, true, Gate::Refused},  // pause 4 s: next at 7001
        {7001, false, Gate::Trial},
        {15000, true, Gate::Refused},  // pause 8 s (the ceiling): next at 15001
        {15001, false, Gate::Trial},
        {23000, true, Gate::Refused},  // still 8 s: next at 23001
        {23001, true, Gate::Trial},
        {23002, false, Gate::Open}}},
      {"a minute after the last failure the client is forgotten",
       2,
       {{0, false, Gate::Open}, {1, false, Gate::Open}, {60001, false, Gate::Open}, {60002, true, Gate::Open}}},
      {"failures older than a minute do not count towards the limit",
       3,
       {{0, false, Gate::Open}, {30000, false, Gate::Open}, {60001, false, Gate::Open}, {60002, false, Gate::Open}}},
  };
  for (const Case& c : cases) {
    FailureLimiter limiter(limits(c.per_minute));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const auto admission = limiter.admit("192.0.2.1", s.at_ms);
      EXPECT_EQ(admission.gate, s.gate) << c.name << ", step " << i;
      if (admission.gate == Gate::Refused) {
        EXPECT_GT(admission.retry_after_ms, 0) << c.name << ", step " << i;
        continue;
      }
      if (s.right) {
        limiter.note_success("192.0.2.1");
      } else {
        limiter.note_failure("192.0.2.1", s.at_ms);
      }
    }
  }
}

TEST(FailureLimiterTest, ThePausesOneCheckGoesToOneOfTwoAttemptsAtTheSameMoment) {
  FailureLimiter limiter(limits(1));
  limiter.note_failure("192.0.2.1", 0);
  EXPECT_EQ(limiter.admit("192.0.2.1", 1000).gate, Gate::Trial);
  const auto second = limiter.admit("192.0.2.1", 1000);
  EXPECT_EQ(second.gate, Gate::Refused);
  EXPECT_EQ(second.refused_in_pause, 1);
  EXPECT_EQ(limiter.admit("192.0.2.1", 1001).refused_in_pause, 2);
}

TEST(FailureLimiterTest, OtherClientsFailuresNeitherHoldBackNorFreeAClient) {
  FailureLimiter limiter(limits(3, 1000));
  for (int i = 0; i < 3; ++i) limiter.note_failure("192.0.2.1", i);
  ASSERT_EQ(limiter.admit("192.0.2.1", 10).gate, Gate::Refused);
  // Ten thousand other addresses fail once each: the table stays bounded and
  // the held-back client stays held back; a client of its own is untouched.
  for (int i = 0; i < 10000; ++i) {
    limiter.note_failure(
        "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
        20 + i / 100);
  }
  EXPECT_LE(limiter.clients(), 1000u);
  EXPECT_EQ(limiter.admit("192.0.2.1", 200).gate, Gate::Refused);
  EXPECT_EQ(limiter.admit("198.51.100.7", 200).gate, Gate::Open);
}

TEST(FailureLimiterTest, AnIpv6ClientCountsByItsNetwork) {
  struct KeyCase {
    const char* address;
    const char* key;
  };
  const std::vector<KeyCase> keys = {
      {"192.0.2.1", "192.0.2.1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "0:0:0:0::/64"},
      {"unknown", "unknown"},
  };
  for (const KeyCase& k : keys) EXPECT_EQ(FailureLimiter::client_key(k.address), k.key) << k.address;

  FailureLimiter limiter(limits(2));
  limiter.note_failure(FailureLimiter::client_key("2001:db8:1:2::a"), 0);
  limiter.note_failure(FailureLimiter::client_key("2001:db8:1:2::b"), 1);
  EXPECT_EQ(limiter.admit(FailureLimiter::client_key("2001:db8:1:2::c"), 2).gate, Gate::Refused);
  EXPECT_EQ(limiter.admit(FailureLimiter::client_key("2001:db8:1:3::a"), 2).gate, Gate::Open);
}

}  // namespace
}  // namespace murla::server
