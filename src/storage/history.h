#pragma once
// The dictation history: one row of history_records per finished dictation,
// newest first (list_order 0 is the newest), and the running usage totals in
// the setting "stats". The operations themselves are members of Storage
// (history_add, history_list, ... in storage.h, implemented in history.cpp);
// this header holds the pieces they are built from.
//
// A row keeps the whole record as canonical JSON text in raw_json and copies a
// few members into columns by the rules of json_columns.h: timestamp,
// favorite, charCount, durationSec, isEmpty, appId, appName and
// audioFilePath. The id column is the record's "id" when it is a string,
// otherwise "unknown"; it is set once, when the record is added.
//
// Every add, delete and patch runs as one write transaction together with its
// change of the totals, so the rows, their positions and the totals move
// together or not at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "storage/settings.h"
#include "storage/sql/sqlite.h"
#include "storage/sql/store_error.h"

namespace murla::storage {

// The search text as the history matches it: white space trimmed at both
// ends (Unicode's White_Space characters, the ideographic space U+3000
// included), the rest lower-cased with Unicode's full default lower-casing
// (U+0130 becomes "i" and a combining dot above; a capital sigma at the end
// of a word becomes the final sigma). Bytes that are not UTF-8 are kept as
// they are.
std::string normalize_history_keyword(std::string_view keyword);

// The LIKE pattern that finds `lowered` literally anywhere in a text: "%",
// the text with "\", "%" and "_" escaped by a backslash, and "%" again. The
// statement declares the backslash as its escape character.
std::string history_keyword_pattern(std::string_view lowered);

// The totals after an add (sign +1) or a delete (sign -1) of a record with
// `chars` characters and `seconds` seconds. Neither total goes below zero;
// both saturate instead of overflowing (the seconds at the largest double).
UsageTotals usage_after_change(UsageTotals old, std::int64_t chars, int sign, double seconds);

// The totals after a patch changed a record from (old_chars, old_seconds) to
// (new_chars, new_seconds). Neither total goes below zero; both saturate.
UsageTotals usage_after_patch(UsageTotals old, std::int64_t old_chars, double old_seconds, std::int64_t new_chars,
                              double new_seconds);

// The text stored under "stats": {"totalChars":<integer>,"totalDurationSec":<real>}
// with the real always written with a fraction part or an exponent (0.0).
std::string usage_totals_text(const UsageTotals& totals);

// Reads "stats", changes it by usage_after_change and writes it back. The
// caller holds the store's mutex, and normally the transaction of the change
// that moves the totals. A missing row, or a stored text that does not parse,
// counts as zeros; a failing read or write is returned.
Result<void, StoreError> update_stats_delta(sql::Connection& connection, std::int64_t chars, int sign, double seconds);

}  // namespace murla::storage
