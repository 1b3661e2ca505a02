/*
 * Turns store and encryption failures into journal errors and gives each kind its display text;
 * only the storage and encryption texts carry a detail.
 */
#include "storage/input_journal/journal_types.h"

namespace murla::storage::input_journal {

JournalError JournalError::storage(const StoreError& error) {
  JournalError out(Kind::Storage, error.text());
  // Kept beside the text so that no_rows() can tell a missing row from other storage failures
  // without comparing strings.
  out.no_rows_ = error.kind() == StoreError::Kind::NoRows;
  return out;
}

JournalError JournalError::crypto(std::string_view message) { return JournalError(Kind::Crypto, std::string(message)); }

std::string JournalError::text() const {
  switch (kind_) {
    case Kind::Storage: return "journal storage error: " + detail_;
    case Kind::Crypto: return "journal encryption error: " + detail_;
    case Kind::IdempotencyConflict: return "journal idempotency conflict";
    case Kind::AckExceedsLocalSequence: return "journal remote acknowledgement exceeds local sequence";
    case Kind::NotRetained: return "journal session is not retained";
    case Kind::DeletionNotPrepared: return "journal deletion was not prepared";
  }
  // Reached only if kind_ holds none of the enumerators.
  return "journal storage error: " + detail_;
}

}  // namespace murla::storage::input_journal
