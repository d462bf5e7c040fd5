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

// Statements are kept by the address of their text; a caller that runs two
// texts from one buffer gets each text's own rows.
TEST(DatabaseTest, ATextInAReusedBufferRunsAsWrittenNotAsTheKeptOne) {
  char path[] = "/tmp/morvale-mapi-db.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::unique_ptr<Database> db;
  Failure failure;
  ASSERT_EQ(Database::Open(path, true, &db, &failure), S_OK) << failure.text;

  char sql[64];
  for (const char* text : {"SELECT 'first'", "SELECT 'second'", "SELECT 'first'"}) {
    SCOPED_TRACE(text);
    std::snprintf(sql, sizeof sql, "%s", text);
    Statement statement;
    ASSERT_EQ(db->Prepare(sql, &statement, &failure), S_OK) << failure.text;
    bool row = false;
    ASSERT_EQ(statement.Step(&row, &failure), S_OK) << failure.text;
    ASSERT_TRUE(row);
    EXPECT_EQ(statement.Text(0), std::string(text).substr(8, std::strlen(text) - 9));
  }
  db.reset();
  std::remove(path);
}

// An operation's reads see one state of the file: a commit of another
// connection after the operation's first read is seen by the next
// operation, not by the later reads of this one.
TEST(DatabaseTest, AnOperationReadsOneStateAndTheNextOneSeesLaterCommits) {
  char path[] = "/tmp/morvale-mapi-db.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::unique_ptr<Database> db;
  std::unique_ptr<Database> other;
  Failure failure;
  ASSERT_EQ(Database::Open(path, true, &db, &failure), S_OK) << failure.text;
  ASSERT_EQ(db->Exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)", &failure),
            S_OK)
      << failure.text;
  ASSERT_EQ(Database::Open(path, false, &other, &failure), S_OK) << failure.text;
  auto rows = [&] {
    Statement count;
    bool row = false;
    EXPECT_EQ(db->Prepare("SELECT count(*) FROM t", &count, &failure), S_OK) << failure.text;
    EXPECT_EQ(count.Step(&row, &failure), S_OK) << failure.text;
    return row ? count.Int(0) : -1;
  };
  std::pair<std::int64_t, std::int64_t> before, after;
  {
    Database::Operation operation(*db);
    EXPECT_EQ(rows(), 1);
    ASSERT_EQ(db->ChangeStamp(&before, &failure), S_OK) << failure.text;
    ASSERT_EQ(other->Exec("INSERT INTO t VALUES (2)", &failure), S_OK) << failure.text;
    EXPECT_EQ(rows(), 1);
    ASSERT_EQ(db->ChangeStamp(&after, &failure), S_OK) << failure.text;
    EXPECT_EQ(after, before);
  }
  {
    Database::Operation operation(*db);
    ASSERT_EQ(db->ChangeStamp(&after, &failure), S_OK) << failure.text;
    EXPECT_NE(after, before);
    EXPECT_EQ(rows(), 2);
  }
  other.reset();
  db.reset();
  for (const std::string suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

}  // namespace
}  // namespace mapi_internal
