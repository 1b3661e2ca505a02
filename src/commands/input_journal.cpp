#include "commands/input_journal.h"

#include <string>
#include <vector>

#include "storage/storage.h"

namespace murla::commands::input_journal {
namespace {

struct PreparedDeletion {
  std::string session_id;
  std::int64_t updated_at = 0;
};

}  // namespace

Status resume_prepared_deletions(murla::storage::Storage& store) {
  auto listed = store.with_connection([](storage::sql::Connection& connection)
                                          -> Result<std::vector<PreparedDeletion>, storage::StoreError> {
    auto statement = connection.prepare(
        "SELECT session_id, updated_at FROM input_sessions WHERE deletion_state = 'local_deleted_cloud_pending' "
        "ORDER BY updated_at ASC");
    if (!statement) return statement.take_error();
    std::vector<PreparedDeletion> sessions;
    for (;;) {
      auto row = statement->step();
      if (!row) return row.take_error();
      if (!*row) break;
      sessions.push_back({statement->column_text(0), statement->column_int64(1)});
    }
    return sessions;
  });
  if (!listed) return make_error("journal_deletion_resume_query_failed");
  if (listed->empty()) return {};
  // Finishing a prepared deletion needs the journal's session keys and its
  // purge, which this build does not have yet; the sessions stay prepared
  // and are picked up again at the next start.
  return make_error("journal key deletion is not available in this build; " + std::to_string(listed->size()) +
                    " prepared deletions wait for the next start");
}

}  // namespace murla::commands::input_journal
