/*
 * Keeps the history: one row per record, with its JSON text beside columns copied from it, and
 * running usage totals under one key of app_settings. Adding, deleting and patching each run in
 * one transaction that changes the row and the totals together, so a failed step cannot leave one
 * without the other. An added record takes list_order 0 and pushes the rest down; a deleted one
 * has its gap closed. Listing and counting share one filter, whose keyword is trimmed, lowered and
 * escaped into a LIKE pattern, and they answer a failure with an empty or short result, not an
 * error.
 */
#include "storage/history.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"
#include "storage/json_columns.h"
#include "storage/storage.h"

namespace murla::storage {
namespace {

// --- keyword text --------------------------------------------------------------

// One piece of the keyword: a decoded code point, or a byte that does not
// start a well-formed UTF-8 sequence (kept as it is).
struct Piece {
  char32_t code_point = 0;
  // A view into the text given to split_utf8(), which must outlive the pieces.
  std::string_view bytes;
  bool decoded = false;
};

std::vector<Piece> split_utf8(std::string_view text) {
  std::vector<Piece> pieces;
  pieces.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = decode_utf8(text.substr(i));
    // A malformed byte is taken alone, so the loop still moves on and decoding starts afresh at
    // the next byte: the bytes 41 FF 42 give three pieces, the middle one not decoded.
    if (sequence.length == 0) {
      pieces.push_back(Piece{0, text.substr(i, 1), false});
      i += 1;
    } else {
      pieces.push_back(Piece{sequence.code_point, text.substr(i, sequence.length), true});
      i += sequence.length;
    }
  }
  return pieces;
}

// The C library's Unicode case tables, independent of the process's own
// locale. Debian's C library always carries "C.UTF-8"; without it only ASCII
// letters are lowered.
struct LocaleCloser {
  void operator()(locale_t locale) const noexcept { freelocale(locale); }
};
using UniqueLocale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleCloser>;

locale_t unicode_ctype() {
  // Made on first use, only once even when threads race for it, and freed at exit. newlocale gives
  // null when the locale is missing, so both callers check for null.
  static const UniqueLocale locale(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)));
  return locale.get();
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const locale_t locale = unicode_ctype();
  if (locale == nullptr) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

bool is_cased(char32_t c) {
  const locale_t locale = unicode_ctype();
  if (locale == nullptr || c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  // A character without case, such as a Chinese one, is neither upper nor lower and gives false.
  return iswupper_l(static_cast<wint_t>(c), locale) != 0 || iswlower_l(static_cast<wint_t>(c), locale) != 0;
}

// Characters that the final-sigma rule looks past: the common combining
// marks and the word-internal punctuation of Unicode's Case_Ignorable set.
bool is_case_ignorable(char32_t c) {
  return c == 0x27 || c == 0x2E || c == 0x3A || c == 0x5E || c == 0x60 || c == 0xA8 || c == 0xAD || c == 0xAF ||
         c == 0xB4 || c == 0xB7 || c == 0xB8 || (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200D) || c == 0x2018 || c == 0x2019 || c == 0x2024 ||
         c == 0x2027 || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Whether the capital sigma at `at` ends a word: a cased letter before it and
// none after it, looking past case-ignorable characters.
bool is_final_sigma(const std::vector<Piece>& pieces, std::size_t begin, std::size_t end, std::size_t at) {
  // Walks back to the nearest character that is not ignorable, and that one alone decides. An
  // undecoded byte counts as not cased; reaching `begin` leaves the flag false, so a sigma
  // standing alone is not final.
  bool cased_before = false;
  for (std::size_t i = at; i > begin; --i) {
    const Piece& p = pieces[i - 1];
    if (p.decoded && is_case_ignorable(p.code_point)) continue;
    cased_before = p.decoded && is_cased(p.code_point);
    break;
  }
  if (!cased_before) return false;
  // The same walk forwards. In ΟΔΟΣ nothing follows the sigma, so it is final; in ΟΣΑ the cased Α
  // follows, so it is not.
  for (std::size_t i = at + 1; i < end; ++i) {
    const Piece& p = pieces[i];
    if (p.decoded && is_case_ignorable(p.code_point)) continue;
    return !(p.decoded && is_cased(p.code_point));
  }
  return true;
}

// --- rows and totals -------------------------------------------------------------

constexpr std::string_view kShiftDown = "UPDATE history_records SET list_order = list_order + 1";
// The new row always goes in at position 0, so kShiftDown has to run first to free it.
constexpr std::string_view kInsert =
    "INSERT INTO history_records (id, list_order, timestamp, favorite, char_count, duration_sec, is_empty, app_id, "
    "app_name, audio_file_path, raw_json) VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kFindForDelete =
    "SELECT list_order, char_count, duration_sec FROM history_records WHERE id = ?1";
constexpr std::string_view kDelete = "DELETE FROM history_records WHERE id = ?1";
// Deleting position 1 of 0, 1, 2, 3 moves 2 and 3 to 1 and 2.
constexpr std::string_view kCloseGap = "UPDATE history_records SET list_order = list_order - 1 WHERE list_order > ?1";
constexpr std::string_view kFindForPatch =
    "SELECT raw_json, char_count, duration_sec FROM history_records WHERE id = ?1";
// Neither id nor list_order is set here, so a patched record keeps its identity and its place in
// the list.
constexpr std::string_view kUpdate =
    "UPDATE history_records SET timestamp=?1, favorite=?2, char_count=?3, duration_sec=?4, is_empty=?5, app_id=?6, "
    "app_name=?7, audio_file_path=?8, raw_json=?9 WHERE id=?10";
constexpr std::string_view kReadStats = "SELECT value_json FROM app_settings WHERE key = ?1";
constexpr std::string_view kWriteStats =
    "INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at";

// The columns a record gives its row, besides id and list_order.
struct RecordColumns {
  std::int64_t timestamp = 0;
  std::int64_t favorite = 0;
  std::int64_t char_count = 0;
  double duration_sec = 0.0;
  std::int64_t is_empty = 0;
  std::optional<std::string> app_id;
  std::optional<std::string> app_name;
  std::optional<std::string> audio_file_path;
  std::string raw_json;
};

RecordColumns columns_of(const Json& record, std::string raw_json) {
  return RecordColumns{
      .timestamp = integer_member(record, "timestamp"),
      .favorite = flag_member(record, "favorite"),
      .char_count = integer_member(record, "charCount"),
      .duration_sec = real_member(record, "durationSec"),
      .is_empty = flag_member(record, "isEmpty"),
      .app_id = text_member(record, "appId"),
      .app_name = text_member(record, "appName"),
      .audio_file_path = text_member(record, "audioFilePath"),
      .raw_json = std::move(raw_json),
  };
}

Result<UsageTotals, StoreError> read_usage(sql::Connection& connection) {
  auto statement = connection.prepare(kReadStats);
  if (!statement) return statement.take_error();
  statement->bind(1, kStatsKey);
  auto row = statement->step();
  if (!row) return row.take_error();
  // A missing row or a value that is not text is no failure: parse_stats() supplies the totals to
  // start from. The column is looked at only once a row is known to be there.
  if (!row.value() || statement->column_type(0) != ValueType::Text) return parse_stats(std::nullopt);
  return parse_stats(statement->column_text(0));
}

Result<void, StoreError> write_usage(sql::Connection& connection, const UsageTotals& totals) {
  return connection.execute(kWriteStats, kStatsKey, usage_totals_text(totals), now_ms());
}

constexpr std::int64_t kMaxChars = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinChars = std::numeric_limits<std::int64_t>::min();

// a + b and a - b, held within the signed 64-bit range.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // An addition overflows only when both numbers have the same sign, so the sign of b tells which
  // end was passed.
  return b > 0 ? kMaxChars : kMinChars;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // The other way round from the addition: taking away a negative b can only overflow upwards, so
  // 0 minus kMinChars gives kMaxChars.
  return b < 0 ? kMaxChars : kMinChars;
}

// A sum of durations held within the finite doubles: an overflow gives the
// largest (or lowest) double, never an infinity, which JSON cannot hold.
double saturating_seconds(double sum) {
  if (std::isinf(sum)) return sum > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  return sum;
}

// The filter shared by the list and the count: " WHERE ..." (or nothing) and
// the LIKE pattern bound to ?1 when there is a keyword.
struct HistoryFilter {
  std::string clause;
  std::optional<std::string> pattern;
};

HistoryFilter history_filter(std::optional<std::string_view> keyword, bool favorite_only) {
  std::vector<std::string_view> conditions;
  HistoryFilter filter;
  if (favorite_only) conditions.push_back("favorite = 1");
  if (keyword) {
    const std::string lowered = normalize_history_keyword(*keyword);
    // A keyword of white space alone is empty by now and adds no condition, so it finds every
    // record instead of none.
    if (!lowered.empty()) {
      filter.pattern = history_keyword_pattern(lowered);
      conditions.push_back("LOWER(raw_json) LIKE ?1 ESCAPE '\\'");
    }
  }
  // Favorites only with the keyword Foo gives " WHERE favorite = 1 AND LOWER(raw_json) LIKE ?1
  // ESCAPE '\'" and the pattern %foo%. The keyword reaches SQL only as a bound value, never as
  // part of the clause.
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    filter.clause += i == 0 ? " WHERE " : " AND ";
    filter.clause += conditions[i];
  }
  return filter;
}

}  // namespace

// --- pieces ---------------------------------------------------------------------

std::string normalize_history_keyword(std::string_view keyword) {
  // Trimming moves `begin` and `end` over the pieces, and an undecoded byte stops it. The sigma
  // check later gets the same bounds, so it sees the trimmed keyword only.
  const std::vector<Piece> pieces = split_utf8(keyword);
  std::size_t begin = 0;
  std::size_t end = pieces.size();
  while (begin < end && pieces[begin].decoded && is_white_space(pieces[begin].code_point)) ++begin;
  while (end > begin && pieces[end - 1].decoded && is_white_space(pieces[end - 1].code_point)) --end;

  std::string lowered;
  lowered.reserve(keyword.size());
  for (std::size_t i = begin; i < end; ++i) {
    const Piece& piece = pieces[i];
    if (!piece.decoded) {
      lowered.append(piece.bytes);
      continue;
    }
    switch (piece.code_point) {
      case 0x130:  // capital I with dot above: "i" and a combining dot above
        append_utf8(lowered, 0x69);
        append_utf8(lowered, 0x307);
        break;
      case 0x3A3:  // capital sigma
        append_utf8(lowered, is_final_sigma(pieces, begin, end, i) ? 0x3C2 : 0x3C3);
        break;
      default: append_utf8(lowered, simple_lower(piece.code_point));
    }
  }
  return lowered;
}

std::string history_keyword_pattern(std::string_view lowered) {
  std::string pattern;
  pattern.reserve(lowered.size() + 2);
  pattern.push_back('%');
  for (char c : lowered) {
    // Makes the LIKE wildcards literal, using the backslash that history_filter() names as ESCAPE:
    // 50%_ becomes %50\%\_%. Going byte by byte cannot split a character, since every byte of a
    // longer UTF-8 sequence is 0x80 or above.
    if (c == '\\' || c == '%' || c == '_') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

UsageTotals usage_after_change(UsageTotals old, std::int64_t chars, int sign, double seconds) {
  // Only the direction of `sign` matters, and zero counts as plus. The characters are subtracted
  // rather than negated and added, because the lowest 64-bit value has no positive counterpart.
  // Taking 30 from a total of 10 gives -20, which is held at 0.
  const int s = sign < 0 ? -1 : 1;
  return UsageTotals{
      .total_chars = std::max(s > 0 ? saturating_add(old.total_chars, chars) : saturating_sub(old.total_chars, chars),
                              std::int64_t{0}),
      .total_duration_sec = std::max(saturating_seconds(old.total_duration_sec + s * seconds), 0.0),
  };
}

UsageTotals usage_after_patch(UsageTotals old, std::int64_t old_chars, double old_seconds, std::int64_t new_chars,
                              double new_seconds) {
  // The old and new values are applied in one go and held at 0 only at the end. With a total of
  // 10, a record going from 40 characters to 35 leaves 10 - 5 = 5; a removal followed by an
  // addition would stop at 0 and end at 35.
  return UsageTotals{
      .total_chars = std::max(saturating_add(old.total_chars, saturating_sub(new_chars, old_chars)), std::int64_t{0}),
      .total_duration_sec =
          std::max(saturating_seconds(new_seconds + saturating_seconds(old.total_duration_sec - old_seconds)), 0.0),
  };
}

std::string usage_totals_text(const UsageTotals& totals) {
  Json value = Json::object();
  value["totalChars"] = totals.total_chars;
  value["totalDurationSec"] = totals.total_duration_sec;
  return compact_json(value);  // already in canonical member order
}

// Reads, changes and rewrites the totals, so it belongs inside a transaction that already holds
// the write lock, as in history_add() and history_delete(). Without one, a change written by
// another connection between the two steps would be lost.
Result<void, StoreError> update_stats_delta(sql::Connection& connection, std::int64_t chars, int sign, double seconds) {
  auto old = read_usage(connection);
  if (!old) return old.take_error();
  return write_usage(connection, usage_after_change(old.value(), chars, sign, seconds));
}

// --- operations -----------------------------------------------------------------

Result<void, StoreError> Storage::history_add(const Json& record) {
  return with_connection([&](sql::Connection& connection) -> Result<void, StoreError> {
    // Immediate takes SQLite's write lock at the start, so no other connection can write between
    // the reading of the totals and their update.
    auto transaction = sql::Transaction::begin(connection, sql::Begin::Immediate);
    if (!transaction) return transaction.take_error();
    // Made before the first write, so a record that cannot be turned into text is refused with no
    // row touched.
    auto raw_json = stored_json_text(record);
    if (!raw_json) return raw_json.take_error();
    if (auto shifted = connection.execute(kShiftDown); !shifted) return shifted;
    const RecordColumns c = columns_of(record, std::move(raw_json).value());
    if (auto inserted =
            connection.execute(kInsert, element_id(record), c.timestamp, c.favorite, c.char_count, c.duration_sec,
                               c.is_empty, c.app_id, c.app_name, c.audio_file_path, c.raw_json);
        !inserted) {
      return inserted;
    }
    // Counts the values that went into the columns; history_delete() reads those same columns to
    // take the amounts back.
    if (auto counted = update_stats_delta(connection, c.char_count, +1, c.duration_sec); !counted) return counted;
    return transaction->commit();
  });
}

std::vector<Json> Storage::history_list(std::optional<std::string_view> keyword, bool favorite_only,
                                        std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
  const HistoryFilter filter = history_filter(keyword, favorite_only);
  // A missing, zero or negative limit means every row, and the offset is then ignored.
  const bool paged = limit && *limit > 0;
  // ?1 belongs to the keyword when there is one, which makes the limit ?2 and the offset ?3;
  // without a keyword they are ?1 and ?2. The binds below have to use the same numbers.
  const int first_page_parameter = filter.pattern ? 2 : 1;
  std::string sql = fmt::format("SELECT raw_json FROM history_records{} ORDER BY list_order ASC", filter.clause);
  if (paged) sql += fmt::format(" LIMIT ?{} OFFSET ?{}", first_page_parameter, first_page_parameter + 1);

  return with_connection([&](sql::Connection& connection) {
    std::vector<Json> records;
    auto statement = connection.prepare(sql);
    if (!statement) return records;
    if (filter.pattern) statement->bind(1, *filter.pattern);
    if (paged) {
      statement->bind(first_page_parameter, *limit);
      statement->bind(first_page_parameter + 1, offset && *offset > 0 ? *offset : std::int64_t{0});
    }
    while (true) {
      // A failing bind is reported here too, before any row.
      auto row = statement->step();
      if (!row || !row.value()) break;
      // Unreadable rows are dropped after SQL has applied the limit, so a page can hold fewer
      // records than asked for while more still follow.
      if (statement->column_type(0) != ValueType::Text) continue;
      if (auto record = parse_json(statement->column_text(0))) records.push_back(std::move(*record));
    }
    return records;
  });
}

std::int64_t Storage::history_count(std::optional<std::string_view> keyword, bool favorite_only) {
  const HistoryFilter filter = history_filter(keyword, favorite_only);
  const std::string sql = fmt::format("SELECT COUNT(*) FROM history_records{}", filter.clause);
  // Counts rows without parsing them, so the number can be higher than what history_list() returns
  // when some JSON is unreadable. Every failure gives 0, which a caller cannot tell from no match.
  return with_connection([&](sql::Connection& connection) -> std::int64_t {
    auto statement = connection.prepare(sql);
    if (!statement) return 0;
    if (filter.pattern) statement->bind(1, *filter.pattern);
    auto row = statement->step();
    if (!row || !row.value() || statement->column_type(0) != ValueType::Integer) return 0;
    return statement->column_int64(0);
  });
}

Result<void, StoreError> Storage::history_delete(std::string_view id) {
  return with_connection([&](sql::Connection& connection) -> Result<void, StoreError> {
    auto transaction = sql::Transaction::begin(connection, sql::Begin::Immediate);
    if (!transaction) return transaction.take_error();
    // Copied out because they are needed once the row is gone: the position to close the gap, the
    // other two to lower the totals. The block below also ends the reading statement before the
    // writes begin.
    std::int64_t list_order = 0;
    std::int64_t char_count = 0;
    double duration_sec = 0.0;
    {
      auto found = connection.prepare(kFindForDelete);
      if (!found) return found.take_error();
      found->bind(1, id);
      auto row = found->step();
      if (!row) return row.take_error();
      if (!row.value()) return {};  // not stored: nothing to do
      // The columns were taken from the record's JSON when it was written, so
      // they count even when that text can no longer be parsed.
      list_order = found->column_int64(0);
      char_count = found->column_int64(1);
      duration_sec = found->column_double(2);
    }

    if (auto deleted = connection.execute(kDelete, id); !deleted) return deleted;
    if (auto closed = connection.execute(kCloseGap, list_order); !closed) return closed;
    if (auto counted = update_stats_delta(connection, char_count, -1, duration_sec); !counted) return counted;
    if (auto committed = transaction->commit(); !committed) return committed;
    // Reached only when a row was deleted and the deletion committed; an unknown id has returned
    // long before.
    sql::forget_deleted_pages(connection);
    return {};
  });
}

Result<void, StoreError> Storage::history_update(std::string_view id, const Json& patch) {
  // Refused before the patch is merged (copied) into anything.
  if (json_nested_deeper_than(patch)) return StoreError::too_deep();
  return with_connection([&](sql::Connection& connection) -> Result<void, StoreError> {
    auto transaction = sql::Transaction::begin(connection, sql::Begin::Immediate);
    if (!transaction) return transaction.take_error();
    // Stays an empty object when the stored value is not text, cannot be parsed or is not an
    // object; the patch then makes up the whole record.
    Json merged = Json::object();
    std::int64_t old_chars = 0;
    double old_seconds = 0.0;
    {
      auto found = connection.prepare(kFindForPatch);
      if (!found) return found.take_error();
      found->bind(1, id);
      auto row = found->step();
      if (!row) return row.take_error();
      if (!row.value()) return {};  // not stored: nothing to do
      if (found->column_type(0) == ValueType::Text) {
        if (auto stored = parse_json(found->column_text(0)); stored && stored->is_object()) merged = std::move(*stored);
      }
      // Taken from the columns and not from the JSON, so the old amounts are known even when the
      // text cannot be parsed.
      old_chars = found->column_int64(1);
      old_seconds = found->column_double(2);
    }

    if (patch.is_object()) {
      // Merges the top level only: {"a":{"x":1},"b":2} patched with {"a":{"y":3}} becomes
      // {"a":{"y":3},"b":2}. A null in the patch is stored as null and does not remove the member.
      for (auto it = patch.begin(); it != patch.end(); ++it) {
        // The id belongs to the row: the stored record keeps the one it was
        // added with, so that it can still be found by what it shows.
        if (it.key() == "id") continue;
        merged[it.key()] = it.value();
      }
    }
    auto raw_json = stored_json_text(merged);
    if (!raw_json) return raw_json.take_error();
    // All the columns are taken afresh from the merged record, so the favorite filter and later
    // totals follow the patch as the JSON does.
    const RecordColumns c = columns_of(merged, std::move(raw_json).value());
    if (auto updated = connection.execute(kUpdate, c.timestamp, c.favorite, c.char_count, c.duration_sec, c.is_empty,
                                          c.app_id, c.app_name, c.audio_file_path, c.raw_json, id);
        !updated) {
      return updated;
    }
    // Swaps the record's old share of the totals for its new one: going from 12 characters to 20
    // adds 8. This runs even when the patch touches neither count.
    auto old = read_usage(connection);
    if (!old) return old.take_error();
    if (auto written = write_usage(
            connection, usage_after_patch(old.value(), old_chars, old_seconds, c.char_count, c.duration_sec));
        !written) {
      return written;
    }
    return transaction->commit();
  });
}

Result<void, StoreError> Storage::history_set_favorite(std::string_view id, bool favorite) {
  // Going through the patch changes the JSON member and the column together. An unknown id is a
  // success that changes nothing.
  return history_update(id, Json{{"favorite", favorite}});
}

}  // namespace murla::storage
