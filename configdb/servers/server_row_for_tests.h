// The PostgreSQL fixture of the server store's writers, setters and
// look-ups: a fresh database per suite (configdb/open_database_for_tests.h)
// with the server "Setters" (Id 31) and a second server "Other" (Id 32),
// and the database object opened on "Setters" with a listener. Each test
// starts from the same row: ResetServerRow puts the columns back and
// reloads them into the held values.
//
//   class MyTest : public ServerRowTest {};
//   TEST_F(MyTest, X) {
//     const DWORD before = Statements();
//     EXPECT_TRUE(db_->SetLinkStatus(7));
//     EXPECT_EQ(Statements() - before, 1u);
//     EXPECT_EQ(Column(L"LinkStatus"), "7");
//   }
//
// One test thread drives the fixture (threaded tests make their own
// threads and join them before they look); suites run one after another.
#pragma once

#include <cstdio>
#include <string>

#include "configdb/open_database_for_tests.h"

class ServerRowTest : public OpenDatabaseTest {
 protected:
  static constexpr int kServerId = 31;

  static void SetUpTestSuite() {
    OpenDatabaseTest::SetUpTestSuite();
    if (morvale::testing::PostgresConnectionString().empty()) return;
    Sql("INSERT INTO ServerConfig (Id, ServiceName) VALUES (31, 'Setters'), (32, 'Other')");
  }

  void SetUp() override {
    OpenDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ResetServerRow();
    db_ = NewDatabase();
    ASSERT_TRUE(OpenServer(*db_, "Setters", false, 0, &listener_));
  }

  // The row of "Setters" and the site's key as every test starts with them;
  // reloaded into the held values when the object is open.
  void ResetServerRow() {
    Sql("UPDATE ServerConfig SET ServiceName = 'Setters', MachineName = 'm1', RPCEndPoint = 'ep', SRPId = 'S1', "
        "LinkStatus = 2, HRT = 'hrt', DisclaimerText = 'Old', DisclaimerTextPrepended = NULL, AutoBCCName = 'Bcc', "
        "AutoBCCAddr = 'bcc@example.com', VEXVersion = '5.0', EnableSMIME = 1, ExternalServicesPort = 3101, "
        "OTAFMSupport = 2, OTAFMEnable = 1, ExternalServices = 0, SRPKey = '\\x4b31', ServerLTKeyPair = '\\x4c54', "
        "GlobalFilter = '<old/>', GlobalFilterBin = '\\x4642', PolicyResendTimeout = 600, InternalQIPPPort = 4101, "
        "EnabledEncryptionAlgs = 3, SendHeadersOnly = 1, PrePopulationDays = 7, PrePopulationMessage = 200 WHERE Id = 31;"
        "UPDATE GlobalSettings SET PeerToPeerKeyData = '\\x0a0b0c' WHERE Container = 'Site'");
    if (db_) {
      ASSERT_TRUE(db_->LoadServerConfig(kServerId));
    }
    listener_.serverEvents.clear();
  }

  ServerStore& Servers() { return ServerStoreOf(*db_); }
  const ServerConfigValues& Held() { return ServerStoreTestAccess::Server(Servers()); }

  // The statements run through the object's runners so far.
  static DWORD Statements() { return GetConnectionPool().GetStatistics().commandCount; }

  // The text of the first column of the first row of `sql`, read on a
  // connection of the test's own; "NULL" for NULL and "none" without a row.
  static std::string Text(const std::wstring& sql) {
    ado::_ConnectionPtr connection = ado::MakeConnection();
    connection->Open(_bstr_t(database().ado_connection_string().c_str()), _bstr_t(L""), _bstr_t(L""), -1);
    ado::_RecordsetPtr rows = connection->Execute(_bstr_t(sql.c_str()), nullptr, -1);
    std::string text = "none";
    if (!rows->GetEndOfFile()) {
      const _variant_t value = rows->GetFields()->GetItem(_variant_t(0))->GetValue();
      text = value.vt == VT_NULL ? "NULL" : static_cast<const char*>(_bstr_t(value));
    }
    connection->Close();
    return text;
  }
  // A column of the row of "Setters" as text (bytes as "\x" and hex digits).
  static std::string Column(const std::wstring& column) {
    return Text(L"SELECT " + column + L"::text FROM ServerConfig WHERE Id = 31");
  }
  // Bytes in the form Column gives them.
  static std::string Hex(const ByteBuffer& bytes) {
    std::string text = "\\x";
    for (unsigned i = 0; i < bytes.GetSize(); ++i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", bytes.GetData()[i]);
      text += pair;
    }
    return text;
  }

  RecordingListener listener_;
  DatabasePtr db_;
};
