// The test that runs every SQL text of the configuration database object
// against the test schema (configdb/sql_texts_test.cpp): each text goes to
// PostgreSQL as the ADO layer rewrites it, with parameters of the types the
// object binds, and must execute.
//
// A store adds the texts of one source file as one list, in a test file of
// its own beside that source, registered when the test program starts; the
// test runs each registered list as a case of its own:
//
//   // configdb/sync/mail_sync_texts_test.cpp
//   using namespace sql_texts;
//   const SqlTextList kMailSyncTexts("mail_sync", [] {
//     return std::vector<SqlText>{
//         {kSetMbMailScanFailure, {Int(3), Int(70), Bstr(L"uid")}},
//     };
//   });
//
// Every case finds these rows: server 7 ('S7'), its user 70, the user's
// UserStats row 700 and the site's GlobalSettings row. Texts of one list run
// in order on one connection and may leave rows behind for the lists after
// them; a text that deletes binds ids of rows its own list made.
//
// Lists are registered during static initialisation; the test reads them
// afterwards, on the main thread.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/test_support_for_tests.h"
#include "platform/ado/ado.h"
#include "platform/com/variant.h"

namespace sql_texts {

struct SqlParameter {
  ado::DataTypeEnum type;
  _variant_t value;
  ado::ParameterDirectionEnum direction = ado::adParamInput;
};

inline SqlParameter Int(int value) { return {ado::adInteger, _variant_t(static_cast<INT>(value))}; }
inline SqlParameter Text(const char* value) { return {ado::adVarChar, _variant_t(value)}; }
inline SqlParameter Wide(const wchar_t* value) { return {ado::adVarWChar, _variant_t(value)}; }
inline SqlParameter Bstr(const wchar_t* value) { return {ado::adBSTR, _variant_t(value)}; }
inline SqlParameter Date() { return {ado::adDBTimeStamp, _variant_t(45000.5, VT_DATE)}; }

struct SqlText {
  std::wstring sql;
  std::vector<SqlParameter> parameters;
  ado::CommandTypeEnum type = ado::adCmdText;
};

// One registered list of texts, named after its source file.
class SqlTextList {
 public:
  using MakeTexts = std::vector<SqlText> (*)();
  SqlTextList(const char* name, MakeTexts texts) : name_(name), texts_(texts) { Registered().push_back(this); }
  SqlTextList(const SqlTextList&) = delete;
  SqlTextList& operator=(const SqlTextList&) = delete;

  const char* Name() const { return name_; }
  std::vector<SqlText> Texts() const { return texts_(); }

  static std::vector<const SqlTextList*>& Registered() {
    static std::vector<const SqlTextList*> lists;
    return lists;
  }

 private:
  const char* name_;
  MakeTexts texts_;
};

// Executes each text on `connection`, adding a failure with the server's
// description for each one that does not run.
inline void ExpectEveryTextRuns(ado::_ConnectionPtr& connection, const std::vector<SqlText>& texts) {
  for (const SqlText& text : texts) {
    SCOPED_TRACE(std::string(text.sql.begin(), text.sql.end()));
    ado::_CommandPtr command = ado::MakeCommand();
    command->PutRefActiveConnection(connection);
    command->PutCommandText(_bstr_t(text.sql.c_str()));
    command->PutCommandType(text.type);
    for (const SqlParameter& parameter : text.parameters) {
      LONG size = 0;
      if (parameter.value.vt == VT_BSTR) size = static_cast<LONG>(SysStringLen(parameter.value.bstrVal) + 1);
      if (parameter.direction == ado::adParamOutput) size = 8;
      command->GetParameters()->Append(
          command->CreateParameter(_bstr_t(L""), parameter.type, parameter.direction, size, parameter.value));
    }
    try {
      command->Execute(nullptr, nullptr, 0);
    } catch (const _com_error& e) {
      const _bstr_t description = e.Description();
      ADD_FAILURE() << static_cast<const char*>(description);
    }
  }
}

}  // namespace sql_texts

// The suite's database with the rows every text may refer to, and a
// connection of the test's own on it.
class SqlTextsTest : public ComDatabaseTest {
 protected:
  void SetUp() override {
    ComDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(database().Execute(
        "INSERT INTO ServerConfig (Id, ServiceName) VALUES (7, 'S7') ON CONFLICT DO NOTHING;"
        "INSERT INTO GlobalSettings (Container) SELECT 'Site' WHERE NOT EXISTS "
        "(SELECT 1 FROM GlobalSettings WHERE Container = 'Site');"
        "INSERT INTO UserConfig (Id, DisplayName, ServerConfigId) VALUES (70, 'u', 7) ON CONFLICT DO NOTHING;"
        "INSERT INTO UserStats (Id, UserConfigId) VALUES (700, 70) ON CONFLICT DO NOTHING",
        &error))
        << error;
    connection_ = ado::MakeConnection();
    connection_->Open(_bstr_t(AdoString().c_str()), _bstr_t(L""), _bstr_t(L""), -1);
    ASSERT_EQ(connection_->GetDialect(), ado::Dialect::PostgreSql);
  }
  void TearDown() override {
    if (connection_) connection_->Close();
    connection_ = nullptr;
    ComDatabaseTest::TearDown();
  }

  ado::_ConnectionPtr connection_;
};
