#pragma once
// Failed enrollments and administrator logins, counted per client (an IPv4
// address, or the /64 network of an IPv6 address) over a sliding minute.
//
// A client that reaches the limit is held back: from then on one attempt per
// pause is checked and every other attempt is refused unchecked. The pause
// starts at one second and doubles with every further failed check up to a
// ceiling, so guessing stays slow however long it goes on, while the right
// answer, given in a checked attempt, still gets in (and clears the client):
// someone else's failures from the same address cannot lock the rightful
// user out for good. A client is forgotten a minute after its last failure.
//
// The table is bounded. When it is full, the client that gives way is one
// that is not held back (the one whose last failure is oldest), so a flood of
// failures from other addresses cannot wipe a held-back client.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murla::server {

class FailureLimiter {
 public:
  struct Limits {
    int failures_per_minute = 10;
    std::size_t max_clients = 4096;
    std::int64_t first_pause_ms = 1000;
    std::int64_t max_pause_ms = 16000;
  };

  enum class Gate {
    Open,     // not held back: check the attempt
    Trial,    // held back, and this is the pause's one checked attempt
    Refused,  // held back: refuse without checking
  };
  struct Admission {
    Gate gate = Gate::Open;
    std::int64_t retry_after_ms = 0;  // Refused: until the next checked attempt
    // Refused: attempts refused unchecked in this pause so far, this one included.
    std::int64_t refused_in_pause = 0;
  };

  explicit FailureLimiter(Limits limits);

  // Whether an attempt of `client` may be checked at `now_ms` (monotonic). A
  // Trial takes the pause's one attempt, so a second attempt made at the same
  // moment is refused.
  Admission admit(const std::string& client, std::int64_t now_ms);
  // A checked attempt failed. True when the client is held back after it.
  bool note_failure(const std::string& client, std::int64_t now_ms);
  // A checked attempt succeeded: the client starts afresh.
  void note_success(const std::string& client);
  std::size_t clients();

  // The key an address counts under: IPv4 addresses (also IPv4-mapped IPv6
  // ones) as they are, IPv6 addresses by their /64 network; any other text
  // as it is.
  static std::string client_key(std::string_view address);

 private:
  struct Entry {
    std::vector<std::int64_t> failures;  // within the last minute, oldest first
    std::int64_t last_failure_ms = 0;
    bool held = false;
    std::int64_t pause_ms = 0;
    std::int64_t next_check_ms = 0;
    std::int64_t refused_in_pause = 0;
  };
  // Drops the entry when its last failure is a minute old; the entry or null.
  Entry* live(const std::string& client, std::int64_t now_ms);
  void make_room(std::int64_t now_ms);

  Limits limits_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace murla::server
