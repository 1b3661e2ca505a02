#pragma once
// Collections: JSON arrays stored one row per element, read and written whole.
// The caller holds the store's mutex.

#include "base/json.h"
#include "base/result.h"
#include "storage/settings.h"
#include "storage/sql/sqlite.h"
#include "storage/sql/store_error.h"

namespace murla::storage {

// The parsed elements in list order. Rows whose JSON cannot be read are left
// out; a failure while stepping ends the array there; a statement that cannot
// be prepared gives the empty array.
Json read_collection(sql::Connection& connection, const Collection& collection);

// Replaces every row in one "BEGIN DEFERRED" transaction; on failure the
// collection keeps the rows it had.
Result<void, StoreError> replace_collection(sql::Connection& connection, const Collection& collection,
                                            const Json& value);

Result<void, StoreError> clear_collection(sql::Connection& connection, const Collection& collection);

}  // namespace murla::storage
