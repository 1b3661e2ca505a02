#pragma once
// The store's one SQLite connection behind one mutex. Every store operation
// (settings, collections, history, journal, meetings) takes the mutex from
// its first statement to its last. The mutex is not re-entrant: an
// operation never calls another operation while holding it.

#include <functional>
#include <mutex>
#include <utility>

#include "storage/sql/sqlite.h"

namespace murla::storage::sql {

class GuardedConnection {
 public:
  explicit GuardedConnection(DatabaseHandle db) : db_(std::move(db)), connection_(db_.get()) {}
  GuardedConnection(const GuardedConnection&) = delete;
  GuardedConnection& operator=(const GuardedConnection&) = delete;

  // Runs `f(Connection&)` under the mutex and returns its result. The
  // connection view must not be kept beyond the call.
  template <class F>
  decltype(auto) with_connection(F&& f) {
    std::lock_guard lock(mutex_);
    return std::invoke(std::forward<F>(f), connection_);
  }

 private:
  DatabaseHandle db_;
  Connection connection_;
  std::mutex mutex_;
};

// A part of the store whose operations are written on the connection of the
// store it belongs to (the journal's, the meetings'); the store hands it its
// guarded connection, so the part knows nothing of the store itself.
class StorePart {
 protected:
  explicit StorePart(GuardedConnection& guarded) : guarded_(guarded) {}
  ~StorePart() = default;
  StorePart(const StorePart&) = delete;
  StorePart& operator=(const StorePart&) = delete;

  template <class F>
  decltype(auto) with_connection(F&& f) {
    return guarded_.with_connection(std::forward<F>(f));
  }

 private:
  GuardedConnection& guarded_;
};

// After a deletion of the user's text, under the mutex: secure deletion
// overwrites the freed cells in the database, but the write-ahead log keeps
// the pages as they were until a checkpoint has copied the log back and cut
// it to nothing, which this does. A checkpoint that cannot finish is logged;
// the next deletion's takes what it left.
void forget_deleted_pages(Connection& connection);

}  // namespace murla::storage::sql
