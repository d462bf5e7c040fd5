#include "platform/mapi/internal/database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace mapi_internal
