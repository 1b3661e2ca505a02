/*
 * Decides from the failures kept per client whether an attempt to log in or enroll may be checked.
 * Callers run admit first and report a checked attempt's result with note_failure or note_success,
 * under the same client key. The public methods that touch the table take mutex_, while live and
 * make_room rely on the caller holding it. Time comes in as an argument, so admit and note_failure
 * must be given the same clock.
 */
#include "server/failure_limiter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace murla::server {
namespace {

constexpr std::int64_t kWindowMs = 60000;

}  // namespace

FailureLimiter::FailureLimiter(Limits limits) : limits_(limits) {
  // At least one failure and one client, so make_room has an entry to give up when the table is
  // full.
  limits_.failures_per_minute = std::max(1, limits_.failures_per_minute);
  limits_.max_clients = std::max<std::size_t>(1, limits_.max_clients);
}

FailureLimiter::Entry* FailureLimiter::live(const std::string& client, std::int64_t now_ms) {
  const auto it = entries_.find(client);
  if (it == entries_.end()) return nullptr;
  if (now_ms - it->second.last_failure_ms >= kWindowMs) {
    entries_.erase(it);
    return nullptr;
  }
  Entry& e = it->second;
  // The entry outlives its older failures: with a last failure at 50000, one at 0 is dropped at
  // 60000.
  std::erase_if(e.failures, [&](std::int64_t at) { return now_ms - at >= kWindowMs; });
  return &e;
}

FailureLimiter::Admission FailureLimiter::admit(const std::string& client, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Entry* e = live(client, now_ms);
  if (e == nullptr || !e->held) return {};
  if (now_ms >= e->next_check_ms) {
    // The pause's one checked attempt; the next one waits a whole pause even
    // when this one is still being checked.
    e->next_check_ms = now_ms + e->pause_ms;
    e->refused_in_pause = 0;
    return Admission{Gate::Trial, 0, 0};
  }
  ++e->refused_in_pause;
  return Admission{Gate::Refused, e->next_check_ms - now_ms, e->refused_in_pause};
}

bool FailureLimiter::note_failure(const std::string& client, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  Entry* e = live(client, now_ms);
  if (e == nullptr) {
    // Room is made before the insertion, so the table does not grow past max_clients.
    if (entries_.size() >= limits_.max_clients) make_room(now_ms);
    e = &entries_[client];
  }
  e->last_failure_ms = now_ms;
  if (e->held) {
    // With the default limits the pauses run 1000, 2000, 4000, 8000 and then stay at 16000 ms.
    e->pause_ms = std::min(limits_.max_pause_ms, e->pause_ms * 2);
    e->next_check_ms = now_ms + e->pause_ms;
    return true;
  }
  e->failures.push_back(now_ms);
  if (static_cast<int>(e->failures.size()) < limits_.failures_per_minute) return false;
  e->held = true;
  e->pause_ms = limits_.first_pause_ms;
  e->next_check_ms = now_ms + e->pause_ms;
  e->refused_in_pause = 0;
  return true;
}

void FailureLimiter::note_success(const std::string& client) {
  std::lock_guard lock(mutex_);
  entries_.erase(client);
}

std::size_t FailureLimiter::clients() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void FailureLimiter::make_room(std::int64_t now_ms) {
  std::erase_if(entries_, [&](const auto& item) { return now_ms - item.second.last_failure_ms >= kWindowMs; });
  if (entries_.size() < limits_.max_clients) return;
  // The client that gives way: not held back before held back, then the one
  // whose last failure is oldest.
  auto victim = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const bool better = it->second.held != victim->second.held
                            ? !it->second.held
                            : it->second.last_failure_ms < victim->second.last_failure_ms;
    if (better) victim = it;
  }
  entries_.erase(victim);
}

std::string FailureLimiter::client_key(std::string_view address) {
  std::string text(address);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // An IPv4-mapped address counts under its last four bytes, so both spellings of one client share
  // an entry.
  if (std::equal(kMapped, kMapped + 12, v6.s6_addr)) {
    char v4[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, v6.s6_addr + 12, v4, sizeof v4) ? std::string(v4) : text;
  }
  char network[64];
  // Two bytes form each group: 0x0d and 0xb8 print as db8, without leading zeros.
  std::snprintf(network, sizeof network, "%x:%x:%x:%x::/64", v6.s6_addr[0] << 8 | v6.s6_addr[1],
                v6.s6_addr[2] << 8 | v6.s6_addr[3], v6.s6_addr[4] << 8 | v6.s6_addr[5],
                v6.s6_addr[6] << 8 | v6.s6_addr[7]);
  return network;
}

}  // namespace murla::server
