#pragma once
// Start-up work of the input journal.

#include "base/result.h"

namespace murla::storage {
class Storage;
}

namespace murla::commands::input_journal {

// Crash recovery of permanent deletions: lists every session whose deletion
// was prepared ("local_deleted_cloud_pending"), oldest update first, and
// finishes each one's key deletion and purge. Returns the first error text.
Status resume_prepared_deletions(murla::storage::Storage& store);

}  // namespace murla::commands::input_journal
