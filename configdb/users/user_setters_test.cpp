/*
 * Drives the per-user setters through a fixture that captures the statements sent to UserConfig
 * and reads rows back by SQL. The table test gives each case a fresh user: it seeds the row,
 * prepares the cached record, clears the capture, makes the call, and then checks the single
 * statement sent (text and parameters, with "{id}" replaced by the user id), the row, the cache
 * and the answer. Other tests cover a pager that is not cached, a cached user whose row was
 * deleted, and GetActivationTime reading the row. They also cover the OTA getters, what a new
 * database loads on Open, a typed blob read back, and the pool count on the unchanged path. Each
 * check depends on Tap().Take() running just before the call it measures, so only that call's
 * statements are counted.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configdb/pm_database_for_tests.h"
#include "configdb/users/setter_values_for_tests.h"
#include "configdb/users/statement_tap_for_tests.h"
#include "db/connection_pool.h"
#include "device/pager.h"
#include "records/otacr_request.h"

namespace {

using UserAccess = UserStoreTestAccess;

// Stops at a null pointer or at the terminator, so null gives "", the same as empty. Each wide
// character is cut to one char, so only text within one byte compares as written; the names used
// here are plain letters.
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; text != nullptr && *text != L'\0'; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

// Blocks the byte cases write; as hex they read "010203" and "abcd", the strings the row and cache
// checks expect.
const std::uint8_t kThree[] = {1, 2, 3};
const std::uint8_t kTwo[] = {0xAB, 0xCD};

// Adds text helpers to the captured-rows fixture; Cached assumes the pager's user is in the
// store's cache, which AddUser's users are.
class SetterTest : public TappedUserRowsTest {
 protected:
  // `text` with every "{id}" replaced by the user id.
  static std::string WithId(std::string text, int id) {
    // The search resumes at the inserted digits, which never contain "{id}", so the loop ends;
    // with id 101, "Id = {id}" becomes "Id = 101".
    for (std::size_t at = text.find("{id}"); at != std::string::npos; at = text.find("{id}", at)) {
      text.replace(at, 4, std::to_string(id));
    }
    return text;
  }
  // Goes through the narrow overload by cutting each wide character to a char and widening it
  // back, which keeps only one-byte text intact; the expected statements are all such text.
  static std::wstring WithId(const std::wstring& text, int id) {
    const std::string narrow = WithId(std::string(text.begin(), text.end()), id);
    return std::wstring(narrow.begin(), narrow.end());
  }
  // The cases compare this answer with strings such as "NULL" for a null column and "" for an
  // empty one, so the expression must give one value for the user's single row.
  std::string Row(const std::string& expression, int id) {
    return Text("SELECT " + expression + " FROM UserConfig WHERE Id = " + std::to_string(id));
  }
  // Dereferences without a check: a pager whose user is not cached must not reach here.
  PagerRecord& Cached(Pager* pager) { return *UserAccess::Record(UserStoreOf(*database_), pager); }
};

// Each setter on a user of its own: the statement sent (text and
// parameters, "{id}" standing for the user id; none when the text is empty),
// the row and the cache afterwards, and the answer.
TEST_F(SetterTest, EachSetterSendsItsStatementAndThenChangesTheCache) {
  using Db = PMDatabaseSQLImp;
  // The key image the key cases write; they pass 72 bytes of it, and keyHex is the hex they expect
  // back in both the row and the cache slot.
  const std::vector<std::uint8_t> key = KeySlot(7, "AES", {9, 8, 7, 6});
  // One setter call with its setup and every expected result. An empty statement means nothing may
  // be sent, and then parameters is ignored. The row is checked through rowExpression, and the
  // cache through a reader that may use the database's own getters.
  struct Case {
    const char* what;
    // The user's row (columns, values) and cache before the call.
    const char* columns;
    const char* values;
    std::function<void(PagerRecord&)> prepare;
    std::function<bool(Db&, Pager*)> call;
    std::wstring statement;
    std::vector<std::string> parameters;
    // What the row holds afterwards (an SQL expression over the row) and
    // what the cache does.
    const char* rowExpression;
    std::string row;
    std::function<std::string(Db&, Pager*, PagerRecord&)> cache;
    std::string cached;
    bool result;
  };
  // Leaves the cache as AddUser built it, so the setter compares against the default value.
  const auto none = [](PagerRecord&) {};
  // Wraps a byte getter; std::to_string promotes the uint8_t to int, so the cache reads "1" rather
  // than a control character.
  const auto flag = [](std::uint8_t (PagerRecord::*get)() const) {
    return [get](Db&, Pager*, PagerRecord& r) { return std::to_string((r.*get)()); };
  };
  const auto integer = [](int (PagerRecord::*get)() const) {
    return [get](Db&, Pager*, PagerRecord& r) { return std::to_string((r.*get)()); };
  };
  // Renders a null text as "null" so it stays distinct from "", the form a NULL-setting case
  // expects when the cache keeps an empty string.
  const auto narrowText = [](void (PagerRecord::*get)(char**) const) {
    return [get](Db&, Pager*, PagerRecord& r) {
      char* text = nullptr;
      (r.*get)(&text);
      return text != nullptr ? std::string(text) : std::string("null");
    };
  };
  // Hex of the cached bytes and size; an empty block reads "".
  const auto ackData = [](Db&, Pager*, PagerRecord& r) { return Hex(r.GetAckData(), r.GetAckDataSize()); };
  const auto capabilities = [](Db&, Pager*, PagerRecord& r) {
    return Hex(r.GetDeviceCapabilities(), r.GetDeviceCapabilitiesSize());
  };
  const auto dataSource = [](Db&, Pager*, PagerRecord& r) { return Hex(r.GetDataSourceId(), r.GetDataSourceIdSize()); };
  // Reads back through the database's size and blob getters rather than the record. "no size" or
  // "no blob" names the getter that refused, and size starts at the buffer's 16 bytes of room.
  const auto peerKey = [](Db& db, Pager* p, PagerRecord&) {
    std::uint8_t bytes[16] = {};
    std::uint32_t size = sizeof bytes;
    int count = -1;
    if (!db.GetPeerToPeerKeyBlobSize(p, &count)) return std::string("no size");
    return db.GetPeerToPeerKeyBlob(p, bytes, &size) ? Hex(bytes, size) : std::string("no blob");
  };
  // Always reads 72 bytes of the slot for the given kind, so a cleared slot shows as zeroSlot and
  // a written one as keyHex.
  const auto slot = [](int kind) {
    return [kind](Db&, Pager*, PagerRecord& r) {
      const std::uint8_t* bytes = nullptr;
      r.GetEncryptionKey(kind, &bytes);
      return Hex(bytes, 72);
    };
  };
  // 144 hex zeros are 72 zero bytes: the reading of a slot that holds no key.
  const std::string zeroSlot(144, '0');
  const std::string keyHex = Hex(key.data(), key.size());
  // 64 characters is long enough that the setter refuses the name before any statement, as the
  // refusal case below expects; the row stays NULL and the cache empty.
  const std::wstring longName(64, L'n');

  // The policy-time cases trace PolicyTime. A time of 0 plus 946684800 is 946684800 in both row
  // and cache. For 4000000000 the sum is 4946684800, which the cache keeps, while the statement
  // gets its low 32 bits: 4946684800 − 4294967296 = 651717504. Among the language cases,
  // 0x00656E55 has a zero top byte, so LanguageText stops at once and writes '' while the cache
  // keeps the full number.
  const std::vector<Case> cases = {
      // Inline values.
      {"redirection on from any value", "RedirectionState", "0", none,
       [](Db& db, Pager* p) { return db.SetRedirectionState(p, static_cast<bool>(7)); },
       L"UPDATE UserConfig SET RedirectionState = 1 WHERE Id = {id}", {}, "RedirectionState", "1",
       flag(&PagerRecord::GetRedirectionState), "1", true},
      {"redirection off", "RedirectionState", "1", [](PagerRecord& r) { r.SetRedirectionState(1); },
       [](Db& db, Pager* p) { return db.SetRedirectionState(p, false); },
       L"UPDATE UserConfig SET RedirectionState = 0 WHERE Id = {id}", {}, "RedirectionState", "0",
       flag(&PagerRecord::GetRedirectionState), "0", true},
      {"sent items", "", "", none, [](Db& db, Pager* p) { return db.SetDisableSentItems(p, true); },
       L"UPDATE UserConfig SET DisableSentItems = 1 WHERE Id = {id}", {}, "DisableSentItems", "1",
       flag(&PagerRecord::GetDisableSentItems), "1", true},
      {"external services", "", "", none, [](Db& db, Pager* p) { return db.SetExternalServicesState(p, true); },
       L"UPDATE UserConfig SET ExtServicesState = 1 WHERE Id = {id}", {}, "ExtServicesState", "1",
       flag(&PagerRecord::GetExtServicesState), "1", true},
      {"calendar state, signed", "", "", none, [](Db& db, Pager* p) { return db.SetCalendarEnableState(p, -3); },
       L"UPDATE UserConfig SET CalendarEnableState = -3 WHERE Id = {id}", {}, "CalendarEnableState", "-3",
       integer(&PagerRecord::GetCalendarEnableState), "-3", true},
      {"OTA folder management", "", "", none, [](Db& db, Pager* p) { return db.SetOTAFMUserConfig(p, 12u); },
       L"UPDATE UserConfig SET OTAFMUserConfig = 12 WHERE Id = {id}", {}, "OTAFMUserConfig", "12",
       integer(&PagerRecord::GetOTAFMUserConfig), "12", true},
      {"a value the column refuses leaves the cache", "OTAFMUserConfig", "5",
       [](PagerRecord& r) { r.SetOTAFMUserConfig(5); },
       [](Db& db, Pager* p) { return db.SetOTAFMUserConfig(p, 4000000000u); },
       L"UPDATE UserConfig SET OTAFMUserConfig = 4000000000 WHERE Id = {id}", {}, "OTAFMUserConfig", "5",
       integer(&PagerRecord::GetOTAFMUserConfig), "5", false},
      {"OTA conflicts", "", "", none, [](Db& db, Pager* p) { return db.SetOTAFMConflict(p, 2u); },
       L"UPDATE UserConfig SET OTAFMConflictResolution = 2 WHERE Id = {id}", {}, "OTAFMConflictResolution", "2",
       integer(&PagerRecord::GetOTAFMConflictResolution), "2", true},
      {"OTA sync", "", "", none, [](Db& db, Pager* p) { return db.SetOTASyncUserConfig(p, 6u); },
       L"UPDATE UserConfig SET OTAPIMState = 6 WHERE Id = {id}", {}, "OTAPIMState", "6",
       integer(&PagerRecord::GetOTAPIMState), "6", true},
      {"policy status", "", "", none, [](Db& db, Pager* p) { return db.SetPolicyStatus(p, 9u); },
       L"UPDATE UserConfig SET ITPolicyStatus = 9 WHERE Id = {id}", {}, "ITPolicyStatus", "9",
       integer(&PagerRecord::GetITPolicyStatus), "9", true},
      {"policy sent at 0 is 2000-01-01", "", "", none, [](Db& db, Pager* p) { return db.SetPolicyTimeSent(p, 0); },
       L"UPDATE UserConfig SET ITPolicyTimeSent = 946684800 WHERE Id = {id}", {}, "ITPolicyTimeSent", "946684800",
       [](Db&, Pager*, PagerRecord& r) { return std::to_string(r.GetITPolicyTimeSent()); }, "946684800", true},
      {"policy received: the low 32 bits written, the sum kept", "", "", none,
       [](Db& db, Pager* p) { return db.SetPolicyTimeReceived(p, 4000000000); },
       L"UPDATE UserConfig SET ITPolicyTimeReceived = 651717504 WHERE Id = {id}", {}, "ITPolicyTimeReceived",
       "651717504", [](Db&, Pager*, PagerRecord& r) { return std::to_string(r.GetITPolicyTimeReceived()); },
       "4946684800", true},
      {"rich content", "", "", none, [](Db& db, Pager* p) { return db.SetRichContentEnabled(p, true); },
       L"UPDATE UserConfig SET RichContentEnabled = 1 WHERE Id = {id}", {}, "RichContentEnabled", "1",
       flag(&PagerRecord::GetRichContentEnabled), "1", true},
      {"inline images off", "RichContentInlineEnabled", "1", [](PagerRecord& r) { r.SetRichContentInlineEnabled(1); },
       [](Db& db, Pager* p) { return db.SetInlineImagesEnabled(p, false); },
       L"UPDATE UserConfig SET RichContentInlineEnabled = 0 WHERE Id = {id}", {}, "RichContentInlineEnabled", "0",
       flag(&PagerRecord::GetRichContentInlineEnabled), "0", true},

      // Times.
      {"activation time", "", "", none, [](Db& db, Pager* p) { return db.SetActivationTime(p, 1700000000); },
       L"UPDATE UserConfig SET ActivationTime = ? WHERE Id = ?", {"2023-11-14 22:13:20", "{id}"}, "ActivationTime::text",
       "2023-11-14 22:13:20",
       [](Db&, Pager*, PagerRecord& r) {
         // Reads the cached seconds into a local so that the comparison is by decimal text.
         std::int64_t t = 0;
         r.GetActivationTime(&t);
         return std::to_string(t);
       },
       "1700000000", true},
      {"the cached activation time sends nothing", "", "", [](PagerRecord& r) { r.SetActivationTime(1700000000); },
       [](Db& db, Pager* p) { return db.SetActivationTime(p, 1700000000); }, L"", {}, "ActivationTime", "NULL",
       [](Db&, Pager*, PagerRecord& r) {
         // The cache already holds the same seconds, so the compare stops the call before any
         // statement: the row stays NULL, yet the answer is true.
         std::int64_t t = 0;
         r.GetActivationTime(&t);
         return std::to_string(t);
       },
       "1700000000", true},
      {"key date", "", "", none, [](Db& db, Pager* p) { return db.SetKeyDate(p, 946684800); },
       L"UPDATE UserConfig SET KeyDate = ? WHERE Id = ?", {"2000-01-01 00:00:00", "{id}"}, "KeyDate::text",
       "2000-01-01 00:00:00",
       [](Db&, Pager*, PagerRecord& r) {
         // A key date of 946684800 seconds is sent as the timestamp parameter shown above; the
         // cache keeps the seconds unchanged.
         std::int64_t t = 0;
         r.GetKeyDate(&t);
         return std::to_string(t);
       },
       "946684800", true},

      // Narrow texts.
      {"routing info", "", "", none, [](Db& db, Pager* p) { return db.SetRoutingInfo(p, "r-1"); },
       L"UPDATE UserConfig SET RoutingInfo = ? WHERE Id = ?", {"'r-1'", "{id}"}, "RoutingInfo", "r-1",
       narrowText(&PagerRecord::GetRoutingInfo), "r-1", true},
      {"the cached routing info sends nothing", "RoutingInfo", "'r-1'", [](PagerRecord& r) { r.SetRoutingInfo("r-1"); },
       [](Db& db, Pager* p) { return db.SetRoutingInfo(p, "r-1"); }, L"", {}, "RoutingInfo", "r-1",
       narrowText(&PagerRecord::GetRoutingInfo), "r-1", true},
      {"no routing info is refused", "RoutingInfo", "'r-1'", [](PagerRecord& r) { r.SetRoutingInfo("r-1"); },
       [](Db& db, Pager* p) { return db.SetRoutingInfo(p, nullptr); }, L"", {}, "RoutingInfo", "r-1",
       narrowText(&PagerRecord::GetRoutingInfo), "r-1", false},
      {"override address", "", "", none, [](Db& db, Pager* p) { return db.SetOverrideEmailAddress(p, "o@x.example"); },
       L" UPDATE UserConfig SET OverrideSMTPAddr = ? WHERE Id = ? ", {"'o@x.example'", "{id}"}, "OverrideSMTPAddr",
       "o@x.example", narrowText(&PagerRecord::GetOverrideSMTPAddr), "o@x.example", true},
      {"an empty override address is NULL", "OverrideSMTPAddr", "'o@x.example'",
       [](PagerRecord& r) { r.SetOverrideSMTPAddr("o@x.example"); },
       [](Db& db, Pager* p) { return db.SetOverrideEmailAddress(p, ""); },
       L" UPDATE UserConfig SET OverrideSMTPAddr = NULL WHERE Id = ? ", {"{id}"}, "OverrideSMTPAddr", "NULL",
       narrowText(&PagerRecord::GetOverrideSMTPAddr), "", true},
      {"mailbox address", "MailboxSMTPAddr", "'b@x.example'", [](PagerRecord& r) { r.SetMailboxSMTPAddr("b@x.example"); },
       [](Db& db, Pager* p) { return db.SetEmailAddress(p, "c@x.example"); },
       L"UPDATE UserConfig SET MailboxSMTPAddr = ? WHERE Id = ?", {"'c@x.example'", "{id}"}, "MailboxSMTPAddr",
       "c@x.example", narrowText(&PagerRecord::GetMailboxSMTPAddr), "c@x.example", true},
      {"a mailbox address in other letter case sends nothing", "MailboxSMTPAddr", "'b@x.example'",
       [](PagerRecord& r) { r.SetMailboxSMTPAddr("b@x.example"); },
       [](Db& db, Pager* p) { return db.SetEmailAddress(p, "B@X.example"); }, L"", {}, "MailboxSMTPAddr",
       "b@x.example", narrowText(&PagerRecord::GetMailboxSMTPAddr), "b@x.example", true},
      {"no mailbox address", "MailboxSMTPAddr", "'b@x.example'",
       [](PagerRecord& r) { r.SetMailboxSMTPAddr("b@x.example"); },
       [](Db& db, Pager* p) { return db.SetEmailAddress(p, nullptr); },
       L"UPDATE UserConfig SET MailboxSMTPAddr = null WHERE Id = ?", {"{id}"}, "MailboxSMTPAddr", "NULL",
       narrowText(&PagerRecord::GetMailboxSMTPAddr), "null", true},
      {"language id as four letters", "", "", none, [](Db& db, Pager* p) { return db.SaveLanguageId(p, 0x656E5553u); },
       L"UPDATE UserConfig SET GlobalResourceId = ? WHERE id = ?", {"'enUS'", "{id}"}, "GlobalResourceId", "enUS",
       integer(&PagerRecord::GetGlobalResourceId), std::to_string(0x656E5553), true},
      {"a language id with a zero high byte is empty", "GlobalResourceId", "'deDE'", none,
       [](Db& db, Pager* p) { return db.SaveLanguageId(p, 0x00656E55u); },
       L"UPDATE UserConfig SET GlobalResourceId = ? WHERE id = ?", {"''", "{id}"}, "GlobalResourceId", "",
       integer(&PagerRecord::GetGlobalResourceId), std::to_string(0x00656E55), true},

      // Wide texts.
      {"service book name", "", "", none, [](Db& db, Pager* p) { return db.SetServiceBookName(p, L"Book"); },
       L"UPDATE UserConfig SET ServiceBookName = ? WHERE Id = ?", {"N'Book'", "{id}"}, "ServiceBookName",
       "Book", [](Db&, Pager*, PagerRecord& r) { return Narrow(r.GetServiceBookName()); }, "Book", true},
      {"a service book name the cache cannot hold is refused", "", "", none,
       [&longName](Db& db, Pager* p) { return db.SetServiceBookName(p, longName.c_str()); }, L"", {},
       "ServiceBookName", "NULL", [](Db&, Pager*, PagerRecord& r) { return Narrow(r.GetServiceBookName()); }, "",
       false},
      {"no service book name", "ServiceBookName", "'Old'", [](PagerRecord& r) { r.SetServiceBookName(L"Old"); },
       [](Db& db, Pager* p) { return db.SetServiceBookName(p, nullptr); },
       L"UPDATE UserConfig SET ServiceBookName = null WHERE Id = ?", {"{id}"}, "ServiceBookName", "NULL",
       [](Db&, Pager*, PagerRecord& r) { return Narrow(r.GetServiceBookName()); }, "", true},
      {"auto signature", "", "", none, [](Db& db, Pager* p) { return db.SetAutoSignature(p, L"Regards"); },
       L"UPDATE UserConfig SET AutoSignature = ? WHERE Id = ?", {"N'Regards'", "{id}"}, "AutoSignature", "Regards",
       [](Db&, Pager*, PagerRecord& r) { return Narrow(r.GetAutoSignature().GetWide()); }, "Regards", true},

      // Byte blocks.
      {"acknowledgement data", "", "", none, [](Db& db, Pager* p) { return db.SetAckDataBlob(p, kThree, 3); },
       L"UPDATE UserConfig SET AckData = ? WHERE Id = ?", {"0x010203", "{id}"}, "encode(AckData, 'hex')", "010203",
       ackData, "010203", true},
      {"no acknowledgement data is NULL", "AckData", "'\\xabcd'", [](PagerRecord& r) { r.SetAckData(kTwo, 2); },
       [](Db& db, Pager* p) { return db.SetAckDataBlob(p, nullptr, 0); },
       L"UPDATE UserConfig SET AckData = NULL WHERE Id = ?", {"{id}"}, "AckData", "NULL", ackData, "", true},
      {"acknowledgement bytes that are not there", "", "", none,
       [](Db& db, Pager* p) { return db.SetAckDataBlob(p, nullptr, 3); }, L"", {}, "AckData", "NULL", ackData, "",
       false},
      {"a negative acknowledgement length", "", "", none,
       [](Db& db, Pager* p) { return db.SetAckDataBlob(p, kThree, -1); }, L"", {}, "AckData", "NULL", ackData, "",
       false},
      {"device capabilities", "", "", none,
       [](Db& db, Pager* p) { return db.SetDeviceCapabilitiesBlob(p, kTwo, 2); },
       L"UPDATE UserConfig SET DeviceCapabilities = ? WHERE Id = ?", {"0xabcd", "{id}"},
       "encode(DeviceCapabilities, 'hex')", "abcd", capabilities, "abcd", true},
      {"the cached capabilities send nothing", "", "", [](PagerRecord& r) { r.SetDeviceCapabilities(kTwo, 2); },
       [](Db& db, Pager* p) { return db.SetDeviceCapabilitiesBlob(p, kTwo, 2); }, L"", {}, "DeviceCapabilities",
       "NULL", capabilities, "abcd", true},
      {"no capabilities are NULL", "", "", [](PagerRecord& r) { r.SetDeviceCapabilities(kTwo, 2); },
       [](Db& db, Pager* p) { return db.SetDeviceCapabilitiesBlob(p, nullptr, 0); },
       L"UPDATE UserConfig SET DeviceCapabilities = NULL WHERE Id = ?", {"{id}"}, "DeviceCapabilities", "NULL",
       capabilities, "", true},
      {"capability bytes that are not there", "", "", none,
       [](Db& db, Pager* p) { return db.SetDeviceCapabilitiesBlob(p, nullptr, 5); }, L"", {}, "DeviceCapabilities",
       "NULL", capabilities, "", false},
      {"data source id", "", "", none, [](Db& db, Pager* p) { return db.SetDataSourceId(p, kThree, 3); },
       L"UPDATE UserConfig SET DataSourceId = ? WHERE Id = ?", {"0x010203", "{id}"}, "encode(DataSourceId, 'hex')",
       "010203", dataSource, "010203", true},
      {"no data source id is null", "", "", [](PagerRecord& r) { r.SetDataSourceId(kThree, 3); },
       [](Db& db, Pager* p) { return db.SetDataSourceId(p, nullptr, 0); },
       L"UPDATE UserConfig SET DataSourceId = null WHERE Id = ?", {"{id}"}, "DataSourceId", "NULL", dataSource, "",
       true},
      {"peer-to-peer key, read back", "", "", none, [](Db& db, Pager* p) { return db.SetPeerToPeerKeyBlob(p, kThree, 3); },
       L"UPDATE UserConfig SET UserPeerToPeerKey = ? WHERE Id = ?", {"0x010203", "{id}"},
       "encode(UserPeerToPeerKey, 'hex')", "010203", peerKey, "010203", true},
      {"an empty peer-to-peer key is an empty block", "", "", [](PagerRecord& r) { r.SetUserPeerToPeerKey(kTwo, 2); },
       [](Db& db, Pager* p) { return db.SetPeerToPeerKeyBlob(p, nullptr, 0); },
       L"UPDATE UserConfig SET UserPeerToPeerKey = ? WHERE Id = ?", {"0x", "{id}"}, "encode(UserPeerToPeerKey, 'hex')",
       "", peerKey, "", true},
      {"peer-to-peer bytes that are not there", "", "", none,
       [](Db& db, Pager* p) { return db.SetPeerToPeerKeyBlob(p, nullptr, 4); }, L"", {}, "UserPeerToPeerKey", "NULL",
       peerKey, "", false},
      {"peer-to-peer key removed", "UserPeerToPeerKey", "'\\xabcd'",
       [](PagerRecord& r) { r.SetUserPeerToPeerKey(kTwo, 2); },
       [](Db& db, Pager* p) { return db.RemovePeerToPeerKeyBlob(p); },
       L"UPDATE UserConfig SET UserPeerToPeerKey = null WHERE Id = {id}", {}, "UserPeerToPeerKey", "NULL", peerKey, "",
       true},

      // Keys.
      {"pending key", "", "", none,
       [&key](Db& db, Pager* p) { return db.SetPendingKey(p, key.data(), 72, true); },
       L"UPDATE UserConfig SET PendingKey = ? WHERE Id = ?", {"0x" + keyHex, "{id}"}, "encode(PendingKey, 'hex')",
       keyHex, slot(3), keyHex, true},
      {"no pending key is null", "", "",
       [&key](PagerRecord& r) { r.SetEncryptionKey(3, key.data(), 72); },
       [](Db& db, Pager* p) { return db.SetPendingKey(p, nullptr, 0, true); },
       L"UPDATE UserConfig SET PendingKey = null WHERE Id = ?", {"{id}"}, "PendingKey", "NULL", slot(3), zeroSlot, true},
      {"the cached current key sends nothing", "", "",
       [&key](PagerRecord& r) { r.SetEncryptionKey(2, key.data(), 72); },
       [&key](Db& db, Pager* p) { return db.SetCurrentKey(p, key.data(), 72, true); }, L"", {}, "CurrentKey", "NULL",
       slot(2), keyHex, true},
      {"the cached current key without comparing is written", "", "",
       [&key](PagerRecord& r) { r.SetEncryptionKey(2, key.data(), 72); },
       [&key](Db& db, Pager* p) { return db.SetCurrentKey(p, key.data(), 72, false); },
       L"UPDATE UserConfig SET CurrentKey = ? WHERE Id = ?", {"0x" + keyHex, "{id}"}, "encode(CurrentKey, 'hex')",
       keyHex, slot(2), keyHex, true},
      {"a key of 40 bytes is refused", "", "", none,
       [&key](Db& db, Pager* p) { return db.SetPreviousKey(p, key.data(), 40, false); }, L"", {}, "PreviousKey",
       "NULL", slot(1), zeroSlot, false},

      // The policy, and the two promotions.
      {"a new policy starts undelivered, in the row too", "ITPolicy2Id, ITPolicyStatus, ITPolicyTimeSent",
       "3, 2, 946684900",
       [](PagerRecord& r) {
         // The cache starts with all four policy values set, so the case sees SetITPolicy2Id clear
         // each of them in the cache, not only in the row.
         r.SetITPolicy2Id(3);
         r.SetITPolicyStatus(2);
         r.SetITPolicyTimeSent(946684900);
         // The time received is set only in the cache; the row's three seeded columns are the ones
         // the statement resets.
         r.SetITPolicyTimeReceived(946685000);
       },
       [](Db& db, Pager* p) { return db.SetITPolicy2Id(p, 5); },
       L"update UserConfig set ITPolicy2Id = 5, ITPolicyStatus = 0, ITPolicyTimeSent = 0, ITPolicyTimeReceived = 0 "
       L"where Id = {id} ",
       {}, "ITPolicy2Id || ',' || ITPolicyStatus || ',' || ITPolicyTimeSent || ',' || ITPolicyTimeReceived",
       "5,0,0,0",
       [](Db&, Pager*, PagerRecord& r) {
         // Joins the four cached values in the order the row expression uses, so both sides
         // compare as one string such as "5,0,0,0".
         return std::to_string(r.GetITPolicy2Id()) + "," + std::to_string(r.GetITPolicyStatus()) + "," +
                std::to_string(r.GetITPolicyTimeSent()) + "," + std::to_string(r.GetITPolicyTimeReceived());
       },
       "5,0,0,0", true},
      {"a pending server equal to the current one is promoted", "PendingServerConfigId", "1",
       [](PagerRecord& r) { r.SetPendingServerConfigId(1); },
       [](Db& db, Pager* p) { return db.PromotePendingServerConfigId(p); },
       L"UPDATE UserConfig SET PendingServerConfigId = 0 WHERE Id = ? AND ServerConfigId = ? AND "
       L"PendingServerConfigId = ServerConfigId",
       {"{id}", "1"}, "PendingServerConfigId", "0", integer(&PagerRecord::GetPendingServerConfigId), "0", true},
      {"another pending server stays, in the cache too", "PendingServerConfigId", "2",
       [](PagerRecord& r) { r.SetPendingServerConfigId(2); },
       [](Db& db, Pager* p) { return db.PromotePendingServerConfigId(p); },
       L"UPDATE UserConfig SET PendingServerConfigId = 0 WHERE Id = ? AND ServerConfigId = ? AND "
       L"PendingServerConfigId = ServerConfigId",
       {"{id}", "1"}, "PendingServerConfigId", "2", integer(&PagerRecord::GetPendingServerConfigId), "2", true},
      {"pending routing info equal to the current one is promoted", "RoutingInfo, PendingRoutingInfo", "'r', 'r'",
       [](PagerRecord& r) { r.SetPendingRoutingInfo("r"); },
       [](Db& db, Pager* p) { return db.PromotePendingRoutingInfo(p); },
       L"UPDATE UserConfig SET PendingRoutingInfo = '' WHERE Id = ? AND ServerConfigId = ? AND RoutingInfo = "
       L"PendingRoutingInfo ",
       {"{id}", "1"}, "PendingRoutingInfo", "", narrowText(&PagerRecord::GetPendingRoutingInfo), "", true},
      {"other pending routing info stays, in the cache too", "RoutingInfo, PendingRoutingInfo", "'r', 'q'",
       [](PagerRecord& r) { r.SetPendingRoutingInfo("q"); },
       [](Db& db, Pager* p) { return db.PromotePendingRoutingInfo(p); },
       L"UPDATE UserConfig SET PendingRoutingInfo = '' WHERE Id = ? AND ServerConfigId = ? AND RoutingInfo = "
       L"PendingRoutingInfo ",
       {"{id}", "1"}, "PendingRoutingInfo", "q", narrowText(&PagerRecord::GetPendingRoutingInfo), "q", true},
  };

  // Incremented before each case, so the first user is 101 and each case writes a row of its own.
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    // The case's columns and values seed the row; the cases with no seed start from AddUser's
    // plain row.
    Pager* pager = AddUser(id, c.columns, c.values);
    // Prepared after the row is added, so the cache can differ from the row, as in the cases where
    // a cached value alone suppresses the statement.
    c.prepare(Cached(pager));
    // Taken just before the call, so that what UserConfigStatements reports afterwards comes only
    // from that call.
    Tap().Take();
    // A refused or failed write answers false even when a statement was sent, as in the
    // OTAFMUserConfig case the column refuses.
    EXPECT_EQ(c.call(*database_, pager), c.result);
    const std::vector<SentStatement> sent = UserConfigStatements();
    // The failure message prints the first statement sent, cut to narrow text.
    if (c.statement.empty()) {
      EXPECT_TRUE(sent.empty()) << "sent " << (sent.empty() ? "" : std::string(sent[0].text.begin(), sent[0].text.end()));
    } else {
      // ASSERT, so sent[0] below is never read from an empty list; each setter sends exactly one
      // statement.
      ASSERT_EQ(sent.size(), 1u);
      // Inline rows carry the id in the text, and parameter rows carry it as the last parameter;
      // WithId covers both.
      EXPECT_EQ(sent[0].text, WithId(c.statement, id));
      std::vector<std::string> parameters;
      for (const std::string& parameter : c.parameters) parameters.push_back(WithId(parameter, id));
      EXPECT_EQ(sent[0].parameters, parameters);
    }
    // The row and the cache are checked in every case, so a failed statement is seen to leave the
    // cache alone, for example the cached 5 kept after 4000000000 is refused.
    EXPECT_EQ(Row(c.rowExpression, id), c.row);
    EXPECT_EQ(c.cache(*database_, pager, Cached(pager)), c.cached);
  }
}

// A user who is not cached: a setter that compares first sends nothing and
// answers false; one that goes by a cached-value id writes the row and
// answers false; one that changes the cache directly writes and answers
// true; a new IT policy is not written at all.
TEST_F(SetterTest, AUserWhoIsNotCachedIsWrittenOnlyWhereNoComparisonNeedsTheCache) {
  // The row exists, but only the pager below refers to user 9, and it comes from no store lookup.
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, ITPolicy2Id) VALUES (9, 1, 3)");
  // A pager the store's cache does not hold: FindRecord finds nothing for it, and GetUserId fails
  // for it.
  Pager* stranger = CreatePagerImp(database_.get());
  stranger->SetUserId(9);
  struct Case {
    const char* what;
    std::function<bool()> call;
    bool sent;
    bool result;
  } cases[] = {
      {"compares first", [&] { return database_->SetActivationTime(stranger, 5); }, false, false},
      {"compares first", [&] { return database_->SetKeyDate(stranger, 5); }, false, false},
      {"compares first", [&] { return database_->SetAckDataBlob(stranger, kThree, 3); }, false, false},
      {"by id", [&] { return database_->SetCalendarEnableState(stranger, 4); }, true, false},
      {"by id", [&] { return database_->SetRichContentEnabled(stranger, true); }, true, false},
      {"direct", [&] { return database_->SetPolicyStatus(stranger, 4); }, true, true},
      {"direct", [&] { return database_->SetEmailAddress(stranger, "s@x.example"); }, true, true},
      {"policy by the cached id", [&] { return database_->SetITPolicy2Id(stranger, 8); }, false, false},
  };
  // For "compares first", the check against the missing cache ends SetColumn before any statement.
  // For "by id", the row changes but ApplyValue has no record, so the answer is false. For
  // "direct", kDirect makes the answer true anyway.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tap().Take();
    EXPECT_EQ(c.call(), c.result);
    // A setter that sends anything sends exactly one statement.
    EXPECT_EQ(UserConfigStatements().size(), c.sent ? 1u : 0u);
  }
  // The "by id" write did reach the row even though its answer was false.
  EXPECT_EQ(Text("SELECT CalendarEnableState FROM UserConfig WHERE Id = 9"), "4");
  // SetITPolicy2Id takes its id from the cache, so an uncached user sends nothing; 3 also shows
  // that no statement was sent with the zeroed userId.
  EXPECT_EQ(Text("SELECT ITPolicy2Id FROM UserConfig WHERE Id = 9"), "3") << "no statement went by Id 0 either";
  // The fixture does not own this pager, so the test deletes it.
  delete stranger;
}

// A cached user whose row is gone: every kind of setter answers false and
// leaves the cache; the promotions answer true, as a row that does not
// meet their condition does.
TEST_F(SetterTest, ACachedUserWithoutARowIsNotChanged) {
  // The user is cached with its row, and then the row is deleted, so every write matches no row
  // and reports kNoRow.
  Pager* pager = AddUser(11);
  PagerRecord& record = Cached(pager);
  // Gives the cache a pending id, so the promotion below can be seen to keep it.
  record.SetPendingServerConfigId(1);
  Sql("DELETE FROM UserConfig WHERE Id = 11");
  EXPECT_FALSE(database_->SetCalendarEnableState(pager, 4));
  EXPECT_FALSE(database_->SetPolicyStatus(pager, 4));
  EXPECT_FALSE(database_->SetDataSourceId(pager, kThree, 3));
  EXPECT_FALSE(database_->SetEmailAddress(pager, "gone@x.example"));
  EXPECT_FALSE(database_->SetITPolicy2Id(pager, 5));
  EXPECT_FALSE(database_->RemovePeerToPeerKeyBlob(pager));
  // PromotePending answers false only on kFailed; a missing row is treated like a row that fails
  // the condition, and the cache is not cleared.
  EXPECT_TRUE(database_->PromotePendingServerConfigId(pager));
  // These are the values the record had from AddUser; none of the calls above changed them.
  EXPECT_EQ(record.GetCalendarEnableState(), 0);
  EXPECT_EQ(record.GetITPolicyStatus(), 0);
  EXPECT_EQ(record.GetDataSourceIdSize(), 0u);
  char* address = nullptr;
  record.GetMailboxSMTPAddr(&address);
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(record.GetITPolicy2Id(), 0);
  EXPECT_EQ(record.GetPendingServerConfigId(), 1);
}

TEST_F(SetterTest, GetActivationTimeReadsTheRowNotTheCache) {
  Pager* dated = AddUser(21, "ActivationTime", "'2023-11-14 22:13:20'");
  Pager* undated = AddUser(22);
  // Gives the cache a different value, so a result of 1700000000 can only come from the row.
  Cached(dated).SetActivationTime(5);
  std::int64_t time = -1;
  ASSERT_TRUE(database_->GetActivationTime(dated, &time));
  EXPECT_EQ(time, 1700000000);
  time = -1;
  // The row exists but ActivationTime is NULL, so the field's actual size is 0: the call answers
  // true and leaves the output untouched.
  ASSERT_TRUE(database_->GetActivationTime(undated, &time));
  EXPECT_EQ(time, -1) << "NULL leaves the output";
  Sql("DELETE FROM UserConfig WHERE Id = 22");
  // With its row deleted, the query reaches end of file at once, so found is false.
  EXPECT_FALSE(database_->GetActivationTime(undated, &time));
  // A null output is refused before any query.
  EXPECT_FALSE(database_->GetActivationTime(dated, nullptr));
}

// The OTA getters hand out what the setters cached, each its own column,
// and answer false for a user who is not cached.
TEST_F(SetterTest, TheOTAGettersAnswerTheCachedSettings) {
  Pager* pager = AddUser(23);
  // Each setter writes a different value, so a getter that read another column would fail its
  // check.
  ASSERT_TRUE(database_->SetOTAFMUserConfig(pager, 12u));
  ASSERT_TRUE(database_->SetOTAFMConflict(pager, 2u));
  ASSERT_TRUE(database_->SetOTASyncUserConfig(pager, 7u));
  int userConfig = -1, conflict = -1, sync = -1;
  ASSERT_TRUE(database_->GetOTAFMUserConfig(pager, &userConfig));
  ASSERT_TRUE(database_->GetOTAFMConflit(pager, &conflict));
  ASSERT_TRUE(database_->GetOTASyncUserConfig(pager, &sync));
  EXPECT_EQ(userConfig, 12);
  EXPECT_EQ(conflict, 2);
  EXPECT_EQ(sync, 7);

  // Same user id, but this pager is not the cached one, so every getter answers false and writes
  // nothing.
  Pager* stranger = CreatePagerImp(database_.get());
  stranger->SetUserId(23);
  int untouched = -1;
  EXPECT_FALSE(database_->GetOTAFMUserConfig(stranger, &untouched));
  EXPECT_FALSE(database_->GetOTAFMConflit(stranger, &untouched));
  EXPECT_FALSE(database_->GetOTASyncUserConfig(stranger, &untouched));
  EXPECT_EQ(untouched, -1);
  // A null output is refused even for a cached user.
  EXPECT_FALSE(database_->GetOTAFMUserConfig(pager, nullptr));
  delete stranger;
}

// What a restart brings back: a key, a peer-to-peer key and a reset
// policy are in the rows the next Open loads.
TEST_F(SetterTest, KeysAndAPolicyResetSurviveCloseAndOpen) {
  // The row starts with an old policy and status, so the reset can be seen after the reload.
  Sql("INSERT INTO UserConfig (Id, DisplayName, ServerConfigId, ITPolicy2Id, ITPolicyStatus, ITPolicyTimeSent) "
      "VALUES (31, 'Kim', 1, 3, 2, 946684900)");
  // A new database opened on the same store loads this row; its pager comes from Seek.
  database_ = NewDatabase();
  ASSERT_TRUE(OpenServer(*database_, "S1", true));
  Pager* pager = nullptr;
  ASSERT_TRUE(database_->Seek(1, &pager, 0, nullptr));
  ASSERT_NE(pager, nullptr);
  // Sets a status of 2 that SetITPolicy2Id below must reset to 0.
  ASSERT_TRUE(database_->SetPolicyStatus(pager, 2));
  const std::vector<std::uint8_t> key = KeySlot(1, "k", {5, 6});
  // No key is cached yet, so the compare allows the write.
  ASSERT_TRUE(database_->SetCurrentKey(pager, key.data(), 72, true));
  ASSERT_TRUE(database_->SetPeerToPeerKeyBlob(pager, kThree, 3));
  ASSERT_TRUE(database_->SetITPolicy2Id(pager, 5));

  // Replaces the database again, so everything checked below comes from the rows that Open loaded,
  // not from the earlier cache.
  database_ = NewDatabase();
  ASSERT_TRUE(OpenServer(*database_, "S1", true));
  ASSERT_TRUE(database_->Seek(1, &pager, 0, nullptr));
  ASSERT_NE(pager, nullptr);
  // A result of 1 is the check's answer when the cached slot already holds these bytes, the same
  // answer that makes SetColumn skip a write.
  EXPECT_EQ(database_->CheckEncryptionKey(pager, 2, key.data(), 72, true), 1);
  std::uint8_t bytes[8] = {};
  // Room for 8 bytes; the getter reports the 3 it stored.
  std::uint32_t size = sizeof bytes;
  ASSERT_TRUE(database_->GetPeerToPeerKeyBlob(pager, bytes, &size));
  EXPECT_EQ(Hex(bytes, size), "010203");
  int policy = 0;
  ASSERT_TRUE(database_->GetITPolicy2Id(pager, &policy));
  EXPECT_EQ(policy, 5);
  // The reset reached the row: the status written at 988 and the seeded time sent are both 0.
  EXPECT_EQ(Text("SELECT ITPolicyStatus || ',' || ITPolicyTimeSent FROM UserConfig WHERE Id = 31"), "0,0");
}

// The typed-blob slot of the peer-to-peer key reads what its setter wrote.
TEST_F(SetterTest, APeerToPeerKeyWrittenAsATypedBlobIsReadBack) {
  Pager* pager = AddUser(41);
  // Only kind and the first value are set; the read below starts with its kind alone.
  OTACRRequest written;
  written.SetKind(9);
  written.SetValue1(77);
  ASSERT_TRUE(database_->SetTypedBlob(pager, &written));
  OTACRRequest read;
  read.SetKind(9);
  // The read request has only its kind set, so a value of 77 can come only from the store.
  ASSERT_TRUE(database_->GetTypedBlob(pager, &read));
  EXPECT_EQ(read.GetValue1(), 77);
}

// A setter whose value is already cached sends nothing: the pool counts no
// command.
TEST_F(SetterTest, TheUnchangedPathBorrowsNoConnection) {
  Pager* pager = AddUser(51);
  // The first write sends a statement and caches the bytes.
  ASSERT_TRUE(database_->SetAckDataBlob(pager, kThree, 3));
  // Counted after the first write, so only the repeats are measured.
  const DWORD commands = GetConnectionPool().GetStatistics().commandCount;
  // Each repeat matches the cached bytes, so the ack-data check ends SetColumn before
  // WriteUserRow, and no connection is taken from the pool.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(database_->SetAckDataBlob(pager, kThree, 3));
  EXPECT_EQ(GetConnectionPool().GetStatistics().commandCount, commands);
}

}  // namespace
