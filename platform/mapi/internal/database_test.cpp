#include "platform/mapi/internal/database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/com/hresult.h"

namespace mapi_internal {
namespace {

// A database file of each test's own, removed with its journal files.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int fd = mkstemp(path_);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(Database::Open(path_, true, &db_, &failure_), S_OK) << failure_.text;
  }
  void TearDown() override {
    db_.reset();
    for (const std::string suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }

  char path_[32] = "/tmp/morvale-mapi-db.XXXXXX";
  std::unique_ptr<Database> db_;
  Failure failure_;
};

// Statements are kept by the address of their text; a caller that runs two
// texts from one buffer gets each text's own rows.
TEST_F(DatabaseTest, ATextInAReusedBufferRunsAsWrittenNotAsTheKeptOne) {
  char sql[64];
  for (const char* text : {"SELECT 'first'", "SELECT 'second'", "SELECT 'first'"}) {
    SCOPED_TRACE(text);
    std::snprintf(sql, sizeof sql, "%s", text);
    Statement statement;
    ASSERT_EQ(db_->Prepare(sql, &statement, &failure_), S_OK) << failure_.text;
    bool row = false;
    ASSERT_EQ(statement.Step(&row, &failure_), S_OK) << failure_.text;
    ASSERT_TRUE(row);
    EXPECT_EQ(statement.Text(0), std::string(text).substr(8, std::strlen(text) - 9));
  }
}

// An operation's reads see one state of the file: a commit of another
// connection after the operation's first read is seen by the next
// operation, not by the later reads of this one.
TEST_F(DatabaseTest, AnOperationReadsOneStateAndTheNextOneSeesLaterCommits) {
  ASSERT_EQ(db_->Exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)", &failure_),
            S_OK)
      << failure_.text;
  std::unique_ptr<Database> other;
  ASSERT_EQ(Database::Open(path_, false, &other, &failure_), S_OK) << failure_.text;
  auto rows = [&] {
    Statement count;
    bool row = false;
    EXPECT_EQ(db_->Prepare("SELECT count(*) FROM t", &count, &failure_), S_OK) << failure_.text;
    EXPECT_EQ(count.Step(&row, &failure_), S_OK) << failure_.text;
    return row ? count.Int(0) : -1;
  };
  std::pair<std::int64_t, std::int64_t> before, after;
  {
    Database::Operation operation(*db_);
    EXPECT_EQ(rows(), 1);
    ASSERT_EQ(db_->ChangeStamp(&before, &failure_), S_OK) << failure_.text;
    ASSERT_EQ(other->Exec("INSERT INTO t VALUES (2)", &failure_), S_OK) << failure_.text;
    EXPECT_EQ(rows(), 1);
    ASSERT_EQ(db_->ChangeStamp(&after, &failure_), S_OK) << failure_.text;
    EXPECT_EQ(after, before);
  }
  Database::Operation operation(*db_);
  ASSERT_EQ(db_->ChangeStamp(&after, &failure_), S_OK) << failure_.text;
  EXPECT_NE(after, before);
  EXPECT_EQ(rows(), 2);
}

}  // namespace
}  // namespace mapi_internal
