// The statement and transaction helpers that every store module builds on,
// and the fixed texts of the store's errors.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/sql/sqlite.h"
#include "storage/sql/store_error.h"
#include "store_test_support.h"
#include "support/temp_dir.h"

namespace murla::storage {
namespace {

using murla::testing::RawDb;

// The raw handle and the wrapper under test share one SQLite connection, so a check through db_
// also sees what connection_ has not yet committed. Columns a and b declare no type, so a value
// keeps the storage class it was bound with.
class SqliteHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a, b)"); }
  murla::testing::TempDir tmp_;
  // The member order matters: the folder must exist before the file is opened in it, and
  // connection_ borrows the handle that db_ owns. Destruction runs in reverse, so the wrapper goes
  // before the handle is closed and the folder last.
  RawDb db_{tmp_ / "helpers.db"};
  sql::Connection connection_{db_.get()};
};

TEST_F(SqliteHelpersTest, TransactionRollsBackUnlessCommitted) {
  {
    // The inner scope is what is tested: leaving it destroys the transaction without a commit,
    // which must undo the insert.
    auto transaction = sql::Transaction::begin(connection_, sql::Begin::Immediate);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(connection_.execute("INSERT INTO t (a) VALUES (?1)", 1));
    EXPECT_TRUE(connection_.in_transaction());
  }
  EXPECT_FALSE(connection_.in_transaction());
  EXPECT_EQ(db_.one("SELECT count(*) FROM t"), "0");

  {
    auto transaction = sql::Transaction::begin(connection_, sql::Begin::Deferred);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(connection_.execute("INSERT INTO t (a) VALUES (?1)", 2));
    ASSERT_TRUE(transaction->commit());
  }
  // Reading 2 as the first row also shows that the 1 from the rolled back block did not come back.
  EXPECT_EQ(db_.one("SELECT a FROM t"), "2");

  // A transaction cannot be opened inside another.
  auto outer = sql::Transaction::begin(connection_, sql::Begin::Deferred);
  ASSERT_TRUE(outer);
  auto inner = sql::Transaction::begin(connection_, sql::Begin::Deferred);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().text(), "cannot start a transaction within a transaction");
}

TEST_F(SqliteHelpersTest, BindsAndReadsEveryStorageClass) {
  // A zero byte at the front would cut the value to nothing if it were ever handled as a C string.
  const std::vector<std::uint8_t> bytes{0x00, 0xff, 0x10};
  auto insert = connection_.prepare("INSERT INTO t (id, a, b) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(insert);
  // The two characters take six bytes in UTF-8, and the zero byte and the x make eight. The length
  // is given because a string built from the bare literal would stop at the zero byte.
  insert->bind_all(std::int64_t{1}, std::string("文本\0x", 8), std::nullopt);
  ASSERT_TRUE(insert->run());
  insert->reset();
  // Parameters are numbered from 1, while the column reads below count from 0.
  insert->bind(1, 2).bind(2, 2.5).bind_blob(3, bytes);
  ASSERT_TRUE(insert->run());
  insert->reset();
  // An empty optional binds NULL, which the third row's column a confirms below.
  insert->bind(1, 3).bind(2, std::optional<std::string>()).bind_blob(3, {});
  ASSERT_TRUE(insert->run());

  auto select = connection_.prepare("SELECT a, b FROM t ORDER BY id");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->column_type(0), ValueType::Text);
  EXPECT_EQ(select->column_text(0), std::string("文本\0x", 8));
  EXPECT_TRUE(select->is_null(1));
  EXPECT_EQ(select->column_optional_text(1), std::nullopt);
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->column_type(0), ValueType::Real);
  EXPECT_DOUBLE_EQ(select->column_double(0), 2.5);
  EXPECT_EQ(select->column_blob(1), bytes);
  ASSERT_TRUE(select->step().value());
  EXPECT_TRUE(select->is_null(0));
  // An empty blob stays a blob.
  EXPECT_EQ(select->column_type(1), ValueType::Blob);
  EXPECT_FALSE(select->step().value());
}

TEST_F(SqliteHelpersTest, FailuresCarrySqlitesOwnMessage) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing and receive the
    // connection as their argument.
    Result<void, StoreError> (*run)(sql::Connection&);
    const char* text;
  };
  // The bind case passes two values to a statement with one parameter. SQLite words a bad
  // parameter index as a column index too.
  const Case cases[] = {
      {"prepare", [](sql::Connection& c) { return c.execute("SELECT * FROM missing"); }, "no such table: missing"},
      {"bind out of range", [](sql::Connection& c) { return c.execute("INSERT INTO t (a) VALUES (?1)", 1, 2); },
       "column index out of range"},
      {"constraint",
       [](sql::Connection& c) -> Result<void, StoreError> {
         // The first insert has to succeed for the second to collide on id 7. If it fails, its own
         // error is returned and the text check shows it.
         if (auto first = c.execute("INSERT INTO t (id) VALUES (7)"); !first) return first;
         return c.execute("INSERT INTO t (id) VALUES (7)");
       },
       "UNIQUE constraint failed: t.id"},
      {"batch", [](sql::Connection& c) { return c.execute_batch("SELECT 1; SELEC 2;"); },
       "near \"SELEC\": syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.run(connection_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), StoreError::Kind::Database);
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_NE(result.error().sqlite_code(), 0);
  }
}

TEST_F(SqliteHelpersTest, AStatementIsCompiledOnceAndHandedBackReset) {
  constexpr const char* kInsert = "INSERT INTO t (a, b) VALUES (?1, ?2)";
  // Kept beyond the block below only to compare addresses, which tells a reused statement from a
  // newly compiled one.
  sqlite3_stmt* compiled = nullptr;
  {
    auto insert = connection_.prepare(kInsert);
    ASSERT_TRUE(insert);
    compiled = insert->handle();
    insert->bind_all(std::string("secret words"), std::int64_t{1});
    ASSERT_TRUE(insert->run());
  }
  EXPECT_EQ(connection_.kept_statements(), 1u);
  {
    // The same text gets the same compiled statement, with nothing bound:
    // the earlier values are neither kept nor written again.
    auto again = connection_.prepare(kInsert);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle(), compiled);
    EXPECT_EQ(sqlite3_bind_parameter_count(again->handle()), 2);
    EXPECT_EQ(sqlite3_sql(again->handle()), std::string(kInsert));
    // Parameters without a value read as NULL in SQLite, so this run adds a row of two NULLs,
    // counted below. A leftover binding would instead add a second row with the secret words.
    ASSERT_TRUE(again->run());
    // While it is in use, a second prepare of the text compiles another.
    auto beside = connection_.prepare(kInsert);
    ASSERT_TRUE(beside);
    EXPECT_NE(beside->handle(), compiled);
  }
  EXPECT_EQ(db_.one("SELECT count(*) FROM t WHERE a IS NULL AND b IS NULL"), "1");
  EXPECT_EQ(db_.one("SELECT count(*) FROM t WHERE a = 'secret words'"), "1");
  // Both statements went back when the block ended, so two compiled copies of the same text are
  // kept.
  EXPECT_EQ(connection_.kept_statements(), 2u);
}

TEST_F(SqliteHelpersTest, AKeptStatementLeftMidwayHoldsNoReadOpen) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(connection_.execute("INSERT INTO t (a) VALUES (?1)", i));
  {
    auto select = connection_.prepare("SELECT a FROM t ORDER BY id");
    ASSERT_TRUE(select);
    ASSERT_TRUE(select->step().value());
    // One step of three rows leaves the statement busy, meaning neither run to its end nor reset.
    EXPECT_NE(sqlite3_stmt_busy(select->handle()), 0);
  }
  // Handed back in the middle of its rows: it was reset, so another
  // connection can take the write lock and a checkpoint can run through.
  RawDb other(tmp_ / "helpers.db");
  // With a rollback journal, a read still open on the first connection would block this until the
  // one second busy timeout ran out, and exec would then fail the test.
  other.exec("BEGIN EXCLUSIVE; INSERT INTO t (a) VALUES (9); COMMIT;");
  auto select = connection_.prepare("SELECT a FROM t ORDER BY id");
  ASSERT_TRUE(select);
  EXPECT_EQ(sqlite3_stmt_busy(select->handle()), 0);
  int rows = 0;
  while (select->step().value()) ++rows;
  // The three rows from the loop and the 9 from the other connection: the statement starts again
  // at the first row instead of going on after the one already read.
  EXPECT_EQ(rows, 4);
}

TEST_F(SqliteHelpersTest, StatementsOutlivingTheirConnectionAreFinalisedNotKept) {
  // A second wrapper over the same handle, on the heap so that it can be destroyed early. The
  // SQLite connection itself stays open through db_.
  auto connection = std::make_unique<sql::Connection>(db_.get());
  auto select = connection->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(select);
  connection.reset();
  // The cache is gone; the statement still works and ends on its own.
  ASSERT_TRUE(select->step().value());
  // A bare count gives one row even for an empty table, so the step succeeds and reads 0.
  EXPECT_EQ(select->column_int64(0), 0);
}

TEST(StoreErrorTexts, FixedKindsReadAsTheSystemWritesThem) {
  struct Case {
    StoreError error;
    StoreError::Kind kind;
    const char* text;
  };
  // Most kinds put a fixed prefix before the caller's detail, whereas a database error passes
  // SQLite's message through unchanged.
  const Case cases[] = {
      {StoreError::invalid_parameter("segmentIndex must not be negative"), StoreError::Kind::InvalidParameter,
       "Invalid parameter name: segmentIndex must not be negative"},
      {StoreError::no_rows(), StoreError::Kind::NoRows, "Query returned no rows"},
      {StoreError::conversion(ValueType::Text, 2, "invalid meeting status \"Paused\""), StoreError::Kind::Conversion,
       "Conversion error from type Text at index: 2, invalid meeting status \"Paused\""},
      {StoreError::invalid_path("/home/u/.local/share/com.murla.desktop"), StoreError::Kind::InvalidPath,
       "Invalid path: /home/u/.local/share/com.murla.desktop"},
      {StoreError::database(SQLITE_BUSY, "database is locked"), StoreError::Kind::Database, "database is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.text(), c.text);
    // Compares characters, not pointers, so what() must give the same full text as text().
    EXPECT_STREQ(c.error.what(), c.text);
  }
}

TEST(SqliteErrorClassTest, NamesThePrimaryResultCode) {
  // An extended SQLite code keeps its primary code in the low byte: 1555 is 6 * 256 + 19 and 2067
  // is 8 * 256 + 19, both constraint failures, and 261 is 256 + 5, a busy database. The last four
  // rows are primary codes that get no name of their own.
  const std::pair<int, std::string_view> cases[] = {
      {19, "ConstraintViolation"},
      {1555, "ConstraintViolation"},
      {2067, "ConstraintViolation"},
      {5, "DatabaseBusy"},
      {261, "DatabaseBusy"},
      {10, "SystemIoFailure"},
      {266, "SystemIoFailure"},
      {13, "DiskFull"},
      {26, "NotADatabase"},
      {25, "ParameterOutOfRange"},
      {1, "Unknown"},
      {16, "Unknown"},
      {24, "Unknown"},
      {27, "Unknown"},
  };
  // The code is streamed so that a failure tells which row of the table it came from.
  for (const auto& [code, name] : cases) EXPECT_EQ(sqlite_error_class_name(code), name) << code;
}

}  // namespace
}  // namespace murla::storage
