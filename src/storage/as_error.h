#pragma once
// A store's failure as the error value the commands answer with: the
// store's display text unchanged.

#include "base/result.h"
#include "storage/input_journal/journal_types.h"
#include "storage/sql/store_error.h"

namespace murla::storage {

inline Error as_error(const StoreError& error) { return make_error(error.text()); }
inline Error as_error(const input_journal::JournalError& error) { return make_error(error.text()); }

}  // namespace murla::storage
