// The setters of the server values on PostgreSQL: what each writes (or,
// when its compare finds the value held, does not), what it answers and
// what it holds afterwards; the global filter's family and its event; the
// key text of SRPKey; the reset of the server's counters.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "configdb/servers/server_row_for_tests.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"

namespace {

// Each test starts from the fixture's reset "Setters" row and its opened database object with a
// listener.
class ServerSettersTest : public ServerRowTest {};

// These bytes equal the reset row's ServerLTKeyPair, so passing them writes the same value back.
const std::uint8_t kLT[] = {'L', 'T'};
// These bytes equal the reset row's SRPKey, which lets the compare of SetAuthenticationKeyBlob
// skip the write.
const std::uint8_t kK1[] = {'K', '1'};
// Differs from the reset SRPKey, so setting it always reaches the database.
const std::uint8_t kNewKey[] = {1, 2, 3};

// One row of the table test: the call to make, its expected answer, and how many statements it
// should run.
struct SetterCase {
  const char* name;
  std::function<bool(PMDatabaseSQLImp&)> set;
  bool answer;
  // The expected change in the pool's command count. Zero means the compare, or the argument
  // check, stopped the call before any write.
  DWORD statements;
  // The column of the row of "Setters", its text afterwards, and the held
  // value afterwards as the same text.
  const wchar_t* column;
  std::string stored;
  std::function<std::string(const ServerConfigValues&)> held;
};

// Formats held integers as decimal text so they can be compared with a column read back as text.
std::string Int(std::int32_t value) { return std::to_string(value); }

// One table drives the text, integer, byte, key-text and filter setters. Each row is checked both
// in the database and in the held values.
TEST_F(ServerSettersTest, EachSetterWritesItsColumnUnlessItsCompareFindsTheValueHeld) {
  using S = const ServerConfigValues&;
  // Rows with an "answer" of false, and rows whose compare matches the reset value, expect the
  // column to still hold the reset value.
  const std::vector<SetterCase> cases = {
      // No compare: the same value is written again.
      {"LinkStatus", [](auto& db) { return db.SetLinkStatus(7); }, true, 1, L"LinkStatus", "7",
       [](S s) { return Int(s.LinkStatus); }},
      {"LinkStatus again", [](auto& db) { return db.SetLinkStatus(2); }, true, 1, L"LinkStatus", "2",
       [](S s) { return Int(s.LinkStatus); }},
      {"ServiceName", [](auto& db) { return db.SetServiceInstallName("Setters Zwei"); }, true, 1, L"ServiceName",
       "Setters Zwei", [](S s) { return s.ServiceName; }},
      {"ServiceName null", [](auto& db) { return db.SetServiceInstallName(nullptr); }, false, 0, L"ServiceName",
       "Setters", [](S s) { return s.ServiceName; }},
      {"SRPID", [](auto& db) { return db.SetSRPID("S2"); }, true, 1, L"SRPId", "S2", [](S s) { return s.SRPID; }},
      {"SRPID null", [](auto& db) { return db.SetSRPID(nullptr); }, false, 0, L"SRPId", "S1",
       [](S s) { return s.SRPID; }},
      {"MachineName", [](auto& db) { return db.SetMachineName("M1"); }, true, 1, L"MachineName", "M1",
       [](S s) { return s.MachineName; }},
      {"MachineName null", [](auto& db) { return db.SetMachineName(nullptr); }, false, 0, L"MachineName", "m1",
       [](S s) { return s.MachineName; }},
      {"RPCEndPoint", [](auto& db) { return db.SetRPCEndPoint(""); }, true, 1, L"RPCEndPoint", "",
       [](S s) { return s.RPCEndPoint; }},
      {"RPCEndPoint null", [](auto& db) { return db.SetRPCEndPoint(nullptr); }, false, 0, L"RPCEndPoint", "ep",
       [](S s) { return s.RPCEndPoint; }},
      {"HRT null is the empty text", [](auto& db) { return db.SetHRT(nullptr); }, true, 1, L"HRT", "",
       [](S s) { return s.HRT; }},
      {"HRT same", [](auto& db) { return db.SetHRT("hrt"); }, true, 1, L"HRT", "hrt", [](S s) { return s.HRT; }},
      {"ExternalServices", [](auto& db) { return db.SetExternalServices(true); }, true, 1, L"ExternalServices", "1",
       [](S s) { return Int(s.ExternalServices); }},
      {"ServerLTKeyPair same", [](auto& db) { return db.SetServerLTKeyPair(kLT, 2); }, true, 1, L"ServerLTKeyPair",
       "\\x4c54", [](S s) { return ServerRowTest::Hex(s.ServerLTKeyPair); }},
      {"ServerLTKeyPair empty", [](auto& db) { return db.SetServerLTKeyPair(nullptr, 0); }, true, 1,
       L"ServerLTKeyPair", "\\x", [](S s) { return ServerRowTest::Hex(s.ServerLTKeyPair); }},
      {"ServerLTKeyPair null bytes", [](auto& db) { return db.SetServerLTKeyPair(nullptr, 3); }, false, 0,
       L"ServerLTKeyPair", "\\x4c54", [](S s) { return ServerRowTest::Hex(s.ServerLTKeyPair); }},
      {"ServerLTKeyPair negative size", [](auto& db) { return db.SetServerLTKeyPair(kLT, -1); }, false, 0,
       L"ServerLTKeyPair", "\\x4c54", [](S s) { return ServerRowTest::Hex(s.ServerLTKeyPair); }},
      // Text compares ignore case, and only the same length can be the same.
      {"AutoBCCName other case", [](auto& db) { return db.SetAutoBCCName("BCC"); }, true, 0, L"AutoBCCName", "Bcc",
       [](S s) { return s.AutoBCCName; }},
      {"AutoBCCName longer", [](auto& db) { return db.SetAutoBCCName("Bcc "); }, true, 1, L"AutoBCCName", "Bcc ",
       [](S s) { return s.AutoBCCName; }},
      {"AutoBCCName null is the empty text", [](auto& db) { return db.SetAutoBCCName(nullptr); }, true, 1,
       L"AutoBCCName", "", [](S s) { return s.AutoBCCName; }},
      {"AutoBCCAddr", [](auto& db) { return db.SetAutoBCCAddr("cc@example.com"); }, true, 1, L"AutoBCCAddr",
       "cc@example.com", [](S s) { return s.AutoBCCAddr; }},
      {"AutoBCCAddr other case", [](auto& db) { return db.SetAutoBCCAddr("BCC@example.COM"); }, true, 0,
       L"AutoBCCAddr", "bcc@example.com", [](S s) { return s.AutoBCCAddr; }},
      {"AutoBCCAddr null", [](auto& db) { return db.SetAutoBCCAddr(nullptr); }, false, 0, L"AutoBCCAddr",
       "bcc@example.com", [](S s) { return s.AutoBCCAddr; }},
      {"VexVersion", [](auto& db) { return db.SetVexVersion("5.1"); }, true, 1, L"VEXVersion", "5.1",
       [](S s) { return s.VEXVersion; }},
      {"VexVersion same", [](auto& db) { return db.SetVexVersion("5.0"); }, true, 0, L"VEXVersion", "5.0",
       [](S s) { return s.VEXVersion; }},
      {"VexVersion null", [](auto& db) { return db.SetVexVersion(nullptr); }, false, 0, L"VEXVersion", "5.0",
       [](S s) { return s.VEXVersion; }},
      // Integer compares.
      {"EnableSMIME same", [](auto& db) { return db.SetEnableSMIME(1); }, true, 0, L"EnableSMIME", "1",
       [](S s) { return Int(s.EnableSMIME); }},
      {"EnableSMIME", [](auto& db) { return db.SetEnableSMIME(0); }, true, 1, L"EnableSMIME", "0",
       [](S s) { return Int(s.EnableSMIME); }},
      {"ExternalServicesPort same", [](auto& db) { return db.SetExternalServicesPort(3101); }, true, 0,
       L"ExternalServicesPort", "3101", [](S s) { return Int(s.ExternalServicesPort); }},
      {"ExternalServicesPort", [](auto& db) { return db.SetExternalServicesPort(-1); }, true, 1,
       L"ExternalServicesPort", "-1", [](S s) { return Int(s.ExternalServicesPort); }},
      {"OTAFMSupport same", [](auto& db) { return db.SetOTAFMSupport(2); }, true, 0, L"OTAFMSupport", "2",
       [](S s) { return Int(s.OTAFMSupport); }},
      {"OTAFMSupport", [](auto& db) { return db.SetOTAFMSupport(3); }, true, 1, L"OTAFMSupport", "3",
       [](S s) { return Int(s.OTAFMSupport); }},
      {"OTAFMEnable same", [](auto& db) { return db.SetOTAFMEnable(true); }, true, 0, L"OTAFMEnable", "1",
       [](S s) { return Int(s.OTAFMEnable); }},
      {"OTAFMEnable", [](auto& db) { return db.SetOTAFMEnable(false); }, true, 1, L"OTAFMEnable", "0",
       [](S s) { return Int(s.OTAFMEnable); }},
      {"PolicyResendTimeout same", [](auto& db) { return db.SetPolicyResendTimeout(600); }, true, 0,
       L"PolicyResendTimeout", "600", [](S s) { return std::to_string(s.PolicyResendTimeout); }},
      {"PolicyResendTimeout", [](auto& db) { return db.SetPolicyResendTimeout(-5); }, true, 1,
       L"PolicyResendTimeout", "-5", [](S s) { return std::to_string(s.PolicyResendTimeout); }},
      // Past the column's 32 bits: refused, not cut to its low half.
      {"PolicyResendTimeout too wide", [](auto& db) { return db.SetPolicyResendTimeout((1LL << 32) + 5); }, false, 0,
       L"PolicyResendTimeout", "600", [](S s) { return std::to_string(s.PolicyResendTimeout); }},
      {"InternalQIPPPort same", [](auto& db) { return db.SetInternalQIPPPort(4101); }, true, 0, L"InternalQIPPPort",
       "4101", [](S s) { return Int(s.InternalQIPPPort); }},
      {"InternalQIPPPort", [](auto& db) { return db.SetInternalQIPPPort(4102); }, true, 1, L"InternalQIPPPort", "4102",
       [](S s) { return Int(s.InternalQIPPPort); }},
      {"EnabledEncryptionAlgs same", [](auto& db) { return db.SetEnabledEncryptionAlgs(3); }, true, 0,
       L"EnabledEncryptionAlgs", "3", [](S s) { return Int(s.EnabledEncryptionAlgs); }},
      {"EnabledEncryptionAlgs", [](auto& db) { return db.SetEnabledEncryptionAlgs(0xFF); }, true, 1,
       L"EnabledEncryptionAlgs", "255", [](S s) { return Int(s.EnabledEncryptionAlgs); }},
      // Byte compares.
      {"SRPKey same", [](auto& db) { return db.SetAuthenticationKeyBlob(kK1, 2); }, true, 0, L"SRPKey", "\\x4b31",
       [](S s) { return ServerRowTest::Hex(s.SRPKey); }},
      {"SRPKey", [](auto& db) { return db.SetAuthenticationKeyBlob(kNewKey, 3); }, true, 1, L"SRPKey", "\\x010203",
       [](S s) { return ServerRowTest::Hex(s.SRPKey); }},
      {"SRPKey prefix", [](auto& db) { return db.SetAuthenticationKeyBlob(kK1, 1); }, true, 1, L"SRPKey", "\\x4b",
       [](S s) { return ServerRowTest::Hex(s.SRPKey); }},
      // The key text goes into the binary column of the test schema as its
      // bytes, after the probe of the column's type.
      {"SRPKey text", [](auto& db) { return db.SetAuthenticationKey("k\xC3\xBC"); }, true, 2, L"SRPKey",
       "\\x6bc3bc", [](S s) { return ServerRowTest::Hex(s.SRPKey); }},
      {"SRPKey empty text", [](auto& db) { return db.SetAuthenticationKey(""); }, true, 2, L"SRPKey", "\\x",
       [](S s) { return ServerRowTest::Hex(s.SRPKey); }},
      {"SRPKey null text", [](auto& db) { return db.SetAuthenticationKey(nullptr); }, false, 0, L"SRPKey", "\\x4b31",
       [](S s) { return ServerRowTest::Hex(s.SRPKey); }},
      // The filter text is always written.
      {"GlobalFilter same", [](auto& db) { return db.SaveXMLFilterToDatabase(zev::ZEVString(L"<old/>")); }, true, 1,
       L"GlobalFilter", "<old/>", [](S s) { return ToNarrowString(zev::ZEVString(s.GlobalFilter).GetWide(), CP_ACP); }},
      {"GlobalFilter", [](auto& db) { return db.SaveXMLFilterToDatabase(zev::ZEVString(L"<f a=\"\u00e9\"/>")); },
       true, 1, L"GlobalFilter", "<f a=\"\xC3\xA9\"/>",
       [](S s) { return ToNarrowString(zev::ZEVString(s.GlobalFilter).GetWide(), 65001); }},
      {"GlobalFilterBin cleared", [](auto& db) { return db.ClearGlobalFilterBin(); }, true, 1, L"GlobalFilterBin",
       "NULL", [](S s) { return s.GlobalFilterBin.GetSize() == 0 ? std::string("NULL") : Hex(s.GlobalFilterBin); }},
  };
  // Cases are independent: each one starts from ResetServerRow, which also reloads the held
  // values, so no case sees another's write.
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServerRow();
    // Statements are counted around the single call only; ResetServerRow's own SQL runs on the
    // test's connection, before this reading.
    const DWORD before = Statements();
    EXPECT_EQ(c.set(*db_), c.answer);
    EXPECT_EQ(Statements() - before, c.statements);
    // Column reads back through the test's own connection, so a held copy that changed without a
    // write would show up as a mismatch here.
    EXPECT_EQ(Column(c.column), c.stored) << "the database";
    EXPECT_EQ(c.held(Held()), c.stored) << "the held value";
  }
  // None of these setters tells the listener; only SetFilterBlob does.
  EXPECT_TRUE(listener_.serverEvents.empty());
}

// Checks both held copies of each disclaimer, and that null empties the disclaimer instead of
// being refused.
TEST_F(ServerSettersTest, ADisclaimerHoldsBothCopiesAndTakesNullForTheEmptyText) {
  struct Case {
    const char* name;
    std::function<bool(PMDatabaseSQLImp&)> set;
    DWORD statements;
    const wchar_t* column;
    std::wstring stored;
    // Selects which pair of held copies, prepended or plain, the case checks.
    bool prepended;
  };
  const std::wstring umlauts = L"Vertraulich \u2013 \u00fcnd";
  // The narrow case passes the ANSI form of the same text, so the wide copy derived from it should
  // come back as `umlauts`.
  const std::string umlautsAnsi = ToNarrowString(umlauts, CP_ACP);
  const std::vector<Case> cases = {
      {"other case", [](auto& db) { return db.SetServerDisclaimerText("OLD"); }, 0, L"DisclaimerText", L"Old", false},
      {"wide other case", [](auto& db) { return db.SetServerDisclaimerTextW(L"oLD"); }, 0, L"DisclaimerText", L"Old",
       false},
      {"narrow", [](auto& db) { return db.SetServerDisclaimerText("Older"); }, 1, L"DisclaimerText", L"Older", false},
      {"wide", [&](auto& db) { return db.SetServerDisclaimerTextW(umlauts.c_str()); }, 1, L"DisclaimerText", umlauts,
       false},
      {"narrow in the ANSI code page", [&](auto& db) { return db.SetServerDisclaimerText(umlautsAnsi.c_str()); }, 1,
       L"DisclaimerText", umlauts, false},
      {"null empties", [](auto& db) { return db.SetServerDisclaimerText(nullptr); }, 1, L"DisclaimerText", L"", false},
      {"wide null empties", [](auto& db) { return db.SetServerDisclaimerTextW(nullptr); }, 1, L"DisclaimerText", L"",
       false},
      {"prepended null when empty", [](auto& db) { return db.SetServerPrependDisclaimerText(nullptr); }, 0,
       L"DisclaimerTextPrepended", L"", true},
      {"prepended wide null when empty", [](auto& db) { return db.SetServerPrependDisclaimerTextW(nullptr); }, 0,
       L"DisclaimerTextPrepended", L"", true},
      {"prepended", [](auto& db) { return db.SetServerPrependDisclaimerText("Vorab"); }, 1,
       L"DisclaimerTextPrepended", L"Vorab", true},
      {"prepended wide", [](auto& db) { return db.SetServerPrependDisclaimerTextW(L"Vorab \u00e4"); }, 1,
       L"DisclaimerTextPrepended", L"Vorab \u00e4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServerRow();
    const DWORD before = Statements();
    EXPECT_TRUE(c.set(*db_));
    EXPECT_EQ(Statements() - before, c.statements);
    // The column is read back as UTF-8 text, so the expected value is converted with code page
    // 65001 before comparing.
    const std::string utf8 = ToNarrowString(c.stored, 65001);
    // An untouched NULL column reads back as NULL; a written one as text.
    const std::string column = Column(c.column);
    // NULL is accepted only when no statement ran: the reset leaves DisclaimerTextPrepended NULL,
    // and an empty text then matches the empty held copy.
    EXPECT_TRUE(column == utf8 || (c.statements == 0 && column == "NULL")) << column;
    const ServerConfigValues& s = Held();
    EXPECT_EQ(c.prepended ? s.DisclaimerTextPrependedW : s.DisclaimerTextW, c.stored);
    // The narrow copy is expected to be the ANSI form of the wide one.
    EXPECT_EQ(c.prepended ? s.DisclaimerTextPrepended : s.DisclaimerText, ToNarrowString(c.stored, CP_ACP));
  }
}

TEST_F(ServerSettersTest, AFailedWriteAnswersFalseAndKeepsTheHeldValue) {
  // A column the table does not have makes every writer's statement fail
  // on the server; the setters use the same writers with their own names.
  struct Case {
    const char* name;
    std::function<bool(PMDatabaseSQLImp&)> set;
    std::function<std::string(const ServerConfigValues&)> held;
    std::string kept;
  };
  using S = const ServerConfigValues&;
  const std::vector<Case> cases = {
      {"VexVersion", [](auto& db) { return db.SetVexVersion("9.9"); }, [](S s) { return s.VEXVersion; }, "5.0"},
      {"AutoBCCAddr", [](auto& db) { return db.SetAutoBCCAddr("x@y"); }, [](S s) { return s.AutoBCCAddr; },
       "bcc@example.com"},
      {"LinkStatus", [](auto& db) { return db.SetLinkStatus(9); }, [](S s) { return Int(s.LinkStatus); }, "2"},
      {"SRPKey", [](auto& db) { return db.SetAuthenticationKeyBlob(kNewKey, 3); },
       [](S s) { return ServerRowTest::Hex(s.SRPKey); }, "\\x4b31"},
      {"Disclaimer", [](auto& db) { return db.SetServerDisclaimerTextW(L"new"); },
       [](S s) { return s.DisclaimerText; }, "Old"},
      // The time-out too is held only once written.
      {"PolicyResendTimeout", [](auto& db) { return db.SetPolicyResendTimeout(777); },
       [](S s) { return std::to_string(s.PolicyResendTimeout); }, "600"},
      {"InternalQIPPPort", [](auto& db) { return db.SetInternalQIPPPort(9); },
       [](S s) { return Int(s.InternalQIPPPort); }, "4101"},
      {"EnabledEncryptionAlgs", [](auto& db) { return db.SetEnabledEncryptionAlgs(9); },
       [](S s) { return Int(s.EnabledEncryptionAlgs); }, "3"},
  };
  // NOT VALID leaves the existing row unchecked, so only writes of the listed values fail. Each
  // case below sets one of those values.
  Sql("ALTER TABLE ServerConfig ADD CONSTRAINT refuse_writes CHECK (LinkStatus <> 9 AND VEXVersion <> '9.9' AND "
      "AutoBCCAddr <> 'x@y' AND SRPKey <> '\\x010203' AND DisclaimerText <> 'new' AND PolicyResendTimeout <> 777 "
      "AND InternalQIPPPort <> 9 AND EnabledEncryptionAlgs <> 9) NOT VALID");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServerRow();
    // Captures log lines from here until Stop, so each case counts only its own error.
    LoggedLines log;
    EXPECT_FALSE(c.set(*db_)) << "the write failed";
    EXPECT_EQ(c.held(Held()), c.kept);
    // Each failed write logs exactly one operation COM error.
    EXPECT_EQ(WithCode(log.Stop(), kEventOperationComError).size(), 1u);
  }
  // Dropped again so that later tests in this suite can write these values.
  Sql("ALTER TABLE ServerConfig DROP CONSTRAINT refuse_writes");
}

// GetPrePolulationConfig re-reads the row, caps the values it finds, and keeps the held values for
// NULL columns.
TEST_F(ServerSettersTest, PrePopulationSettingsAreRereadCappedAndKeptForNullColumns) {
  struct Case {
    const char* name;
    const char* row;  // the SET list of the row, before the call
    int days;
    int messages;
    bool headersOnly;
  };
  // In "capped", 45 days becomes 30 and 5000 messages becomes 3000; SendHeadersOnly keeps the
  // reset 1, so it reads as true.
  const Case cases[] = {
      {"as stored", "SendHeadersOnly = 0, PrePopulationDays = 12, PrePopulationMessage = 300", 12, 300, false},
      {"capped", "PrePopulationDays = 45, PrePopulationMessage = 5000", 30, 3000, true},
      {"NULL keeps the held values", "SendHeadersOnly = NULL, PrePopulationDays = NULL, PrePopulationMessage = NULL",
       7, 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServerRow();
    Sql(std::string("UPDATE ServerConfig SET ") + c.row + " WHERE Id = 31");
    // The -1 starting values show whether the call wrote the out-parameters.
    int days = -1;
    int messages = -1;
    // Starts as the opposite of the expected flag, so a call that never wrote it would fail the
    // check.
    bool headersOnly = !c.headersOnly;
    ASSERT_TRUE(db_->GetPrePolulationConfig(&days, &messages, &headersOnly));
    EXPECT_EQ(days, c.days);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(headersOnly, c.headersOnly);
    // The values read are also kept as the held values.
    EXPECT_EQ(Held().PrePopulationDays, c.days);
    EXPECT_EQ(Held().PrePopulationMessage, c.messages);
  }
  int days = -1;
  // Null out-parameters answer false and leave `days` untouched.
  EXPECT_FALSE(db_->GetPrePolulationConfig(&days, nullptr, nullptr));
  EXPECT_EQ(days, -1);
}

// A server whose row is not found keeps its held settings, and a caller
// told true is given them as well.
TEST_F(ServerSettersTest, PrePopulationSettingsWithoutTheRowAreTheHeldOnes) {
  // Id 999 has no row, so the setter falls back to the values loaded from the reset row: 7, 200
  // and true.
  ServerStoreTestAccess::SetServerConfigId(Servers(), 999);
  int days = -1;
  int messages = -1;
  bool headersOnly = false;
  ASSERT_TRUE(db_->GetPrePolulationConfig(&days, &messages, &headersOnly));
  EXPECT_EQ(days, 7);
  EXPECT_EQ(messages, 200);
  EXPECT_TRUE(headersOnly);
  EXPECT_EQ(Held().PrePopulationDays, 7);
  EXPECT_EQ(Held().PrePopulationMessage, 200);
}

TEST_F(ServerSettersTest, OnlyAStoredFilterBlockTellsTheListener) {
  const std::uint8_t block[] = {0, 1, 2, 0xFF};
  EXPECT_TRUE(db_->SetFilterBlob(block, 4));
  EXPECT_EQ(Column(L"GlobalFilterBin"), "\\x000102ff");
  EXPECT_EQ(Hex(Held().GlobalFilterBin), "\\x000102ff");
  // 8 is the setting code that SetFilterBlob passes to TellListener.
  EXPECT_EQ(listener_.serverEvents, std::vector<int>{8});

  listener_.serverEvents.clear();
  // Null bytes with size 4 are refused before any write.
  EXPECT_FALSE(db_->SetFilterBlob(nullptr, 4));
  // Refuses only this 3-byte block; the 4-byte row already stored is left unchecked.
  Sql("ALTER TABLE ServerConfig ADD CONSTRAINT refuse_filter CHECK (length(GlobalFilterBin) < 3) NOT VALID");
  EXPECT_FALSE(db_->SetFilterBlob(block, 3));
  Sql("ALTER TABLE ServerConfig DROP CONSTRAINT refuse_filter");
  EXPECT_TRUE(listener_.serverEvents.empty()) << "nothing changed";
  // Both the refused call and the failed one leave the held block from the first call.
  EXPECT_EQ(Hex(Held().GlobalFilterBin), "\\x000102ff");

  // Without a listener the block is stored all the same.
  DatabasePtr quiet = NewDatabase();
  // Opened without a listener argument.
  ASSERT_TRUE(OpenServer(*quiet, "Setters"));
  EXPECT_TRUE(quiet->SetFilterBlob(block, 1));
  // The one-byte block reads back as \x00.
  EXPECT_EQ(Column(L"GlobalFilterBin"), "\\x00");
}

TEST_F(ServerSettersTest, AListenerThatThrowsIsLoggedAndTheStoreStands) {
  class Throwing : public RecordingListener {
   public:
    // Throws an int rather than an exception type, and it still must not escape SetFilterBlob.
    void OnServerSettingChanged(int) override { throw 1; }
  } throwing;
  DatabasePtr db = NewDatabase();
  ASSERT_TRUE(OpenServer(*db, "Setters", false, 0, &throwing));
  const std::uint8_t block[] = {7};
  LoggedLines log;
  EXPECT_TRUE(db->SetFilterBlob(block, 1));
  // Exactly one unexpected-exception line is logged for the throw.
  const std::vector<CapturedLine> lines = WithCode(log.Stop(), kEventUnexpectedException);
  ASSERT_EQ(lines.size(), 1u);
  // The logged text carries the name that SetFilterBlob passes along.
  EXPECT_NE(lines[0].text.find(L"PMDatabaseSQLImp::SetFilterBlob"), std::wstring::npos);
  // The block was stored before the listener ran, and it stays stored.
  EXPECT_EQ(Hex(ServerStoreTestAccess::Server(ServerStoreOf(*db)).GlobalFilterBin), "\\x07");
}

TEST_F(ServerSettersTest, TheFilterBlockIsLoadedFromTheRowOnlyWhenItHoldsBytes) {
  Sql("UPDATE ServerConfig SET GlobalFilterBin = '\\x0102' WHERE Id = 31");
  EXPECT_TRUE(db_->LoadAndClearGlobalFilterBin());
  EXPECT_EQ(Hex(Held().GlobalFilterBin), "\\x0102");
  EXPECT_EQ(Column(L"GlobalFilterBin"), "\\x0102") << "the column is left as it is";

  // NULL and the empty block both mean "no bytes": the call answers false and keeps the earlier
  // held block.
  for (const char* empty : {"NULL", "''"}) {
    SCOPED_TRACE(empty);
    Sql(std::string("UPDATE ServerConfig SET GlobalFilterBin = ") + empty + " WHERE Id = 31");
    EXPECT_FALSE(db_->LoadAndClearGlobalFilterBin());
    EXPECT_EQ(Hex(Held().GlobalFilterBin), "\\x0102") << "kept";
  }
  // With no row for id 999, the loader also answers false.
  ServerStoreTestAccess::SetServerConfigId(Servers(), 999);
  EXPECT_FALSE(db_->LoadAndClearGlobalFilterBin()) << "no row";
  // Loading the block never tells the listener.
  EXPECT_TRUE(listener_.serverEvents.empty());
}

TEST_F(ServerSettersTest, TheSitesPeerToPeerKeyIsWrittenForEveryServerUnlessHeldAlready) {
  // Equal to the key the reset put in the site's GlobalSettings row, so the compare skips the
  // write.
  const std::uint8_t same[] = {0x0a, 0x0b, 0x0c};
  DWORD before = Statements();
  EXPECT_TRUE(db_->SetServerPeerToPeerKeyBlob(same, 3));
  EXPECT_EQ(Statements() - before, 0u);

  const std::uint8_t key[] = {0x10, 0x20};
  before = Statements();
  EXPECT_TRUE(db_->SetServerPeerToPeerKeyBlob(key, 2));
  EXPECT_EQ(Statements() - before, 1u);
  EXPECT_EQ(Text(L"SELECT PeerToPeerKeyData::text FROM GlobalSettings WHERE Container = 'Site'"), "\\x1020");
  EXPECT_EQ(Hex(Held().PeerToPeerKeyData), "\\x1020");
  // Another server reads the site's key.
  DatabasePtr other = NewDatabase();
  // Opened after the write, the second server loads the new site key.
  ASSERT_TRUE(OpenServer(*other, "Other"));
  EXPECT_EQ(Hex(ServerStoreTestAccess::Server(ServerStoreOf(*other)).PeerToPeerKeyData), "\\x1020");

  before = Statements();
  // The null-with-size-2 call is refused before a statement runs; the null-with-size-0 call writes
  // an empty key.
  EXPECT_FALSE(db_->SetServerPeerToPeerKeyBlob(nullptr, 2));
  EXPECT_TRUE(db_->SetServerPeerToPeerKeyBlob(nullptr, 0));
  EXPECT_EQ(Statements() - before, 1u) << "an empty key differs from the held one";
  EXPECT_EQ(Hex(Held().PeerToPeerKeyData), "\\x");
}

TEST_F(ServerSettersTest, TheProbeFindsTheTestSchemasSRPKeyBinary) {
  // The test schema's bytea column is reported as one of the two binary codes.
  EXPECT_TRUE(ServerStoreOf(*db_).IsSRPKeyBinary()) << "bytea is varbinary";
}

// A suite of its own: its database's SRPKey column changes type, which the
// sessions of other suites must not meet.
class ServerTextKeyTest : public ServerRowTest {};

TEST_F(ServerTextKeyTest, ATextColumnTakesTheKeyAsTextAndTheHeldKeyIsEmptied) {
  // The column becomes char(16) while the held key still holds the bytes loaded at SetUp.
  Sql("ALTER TABLE ServerConfig ALTER COLUMN SRPKey TYPE char(16) USING encode(SRPKey, 'escape')");
  EXPECT_FALSE(ServerStoreOf(*db_).IsSRPKeyBinary());
  ASSERT_NE(Held().SRPKey.GetSize(), 0u);
  const DWORD before = Statements();
  EXPECT_TRUE(db_->SetAuthenticationKey("text key"));
  EXPECT_EQ(Statements() - before, 2u) << "the probe and the update";
  // rtrim removes the padding that char(16) adds to the stored text.
  EXPECT_EQ(Text(L"SELECT rtrim(SRPKey) FROM ServerConfig WHERE Id = 31"), "text key");
  // After a text write, the held byte key is emptied.
  EXPECT_EQ(Held().SRPKey.GetSize(), 0u);
}

TEST_F(ServerSettersTest, ResettingTheCountersLeavesPendingAndRereadsThem) {
  Sql("UPDATE ServerStats SET MsgsPending = 5, MsgsForwarded = 6, MsgsSent = 7, MsgsExpired = 8, MsgsFiltered = 9 "
      "WHERE ServerConfigId = 31");
  EXPECT_TRUE(db_->ResetGlobalStats());
  int pending = 0;
  int sent = -1;
  ASSERT_TRUE(db_->GetServerMsgsPending(&pending));
  ASSERT_TRUE(db_->GetServerMsgsSent(&sent));
  // The reset leaves MsgsPending alone, and the re-read picks it up from the row.
  EXPECT_EQ(pending, 5) << "re-read from the row";
  EXPECT_EQ(sent, 0);
  // The four other counters are summed, so any one that was not reset would show here.
  EXPECT_EQ(Scalar(L"SELECT MsgsForwarded + MsgsSent + MsgsExpired + MsgsFiltered FROM ServerStats "
                   L"WHERE ServerConfigId = 31"),
            0);
}

TEST_F(ServerSettersTest, ResettingTheCountersRereadsThemEvenWhenTheUpdateFails) {
  // Sets the sent counter to 40 through the store before the failing reset.
  ASSERT_TRUE(db_->SetServerMsgsSent(40));
  // Refuses MsgsSent = 0, which makes the reset's update fail. The 3 written next still passes the
  // check.
  Sql("ALTER TABLE ServerStats ADD CONSTRAINT refuse_reset CHECK (MsgsSent <> 0) NOT VALID");
  Sql("UPDATE ServerStats SET MsgsSent = 3 WHERE ServerConfigId = 31");
  EXPECT_FALSE(db_->ResetGlobalStats());
  Sql("ALTER TABLE ServerStats DROP CONSTRAINT refuse_reset");
  int sent = 0;
  ASSERT_TRUE(db_->GetServerMsgsSent(&sent));
  // Reading 3 rather than 40 shows that the re-read ran even though the reset failed.
  EXPECT_EQ(sent, 3) << "the counters in memory were replaced by the row's";
}

}  // namespace
