// The setters of the server values: each writes one column of the server's
// row (or the site's peer-to-peer key) and then changes the held value, by
// the rule of SetServerValue; the global filter's text and block; the key
// text of SRPKey and the probe of that column's type; the reset of the
// server's counters.
#include <strings.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "configdb/core/column_values.h"
#include "configdb/core/query_core.h"
#include "configdb/servers/server_sql.h"
#include "configdb/servers/server_store.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"

namespace {

// The setting code that SetFilterBlob passes to TellListener; the filter test expects a listener
// to receive exactly {8} after one stored block.
constexpr int kFilterChanged = 8;
// The catalogue's type codes of varbinary and binary.
constexpr int kVarBinaryType = 165;
constexpr int kBinaryType = 173;

// The text compare of the setters: the same length and equal ignoring case.
bool SameIgnoringCase(const std::string& held, const char* text) {
  // The length check comes first: a held "Bcc" against "Bcc " differs at once (3 vs 4 characters),
  // so the longer text is written, while "BCC" has the same length and strcasecmp finds it equal,
  // so the write is skipped.
  return held.size() == std::strlen(text) && strcasecmp(held.c_str(), text) == 0;
}
// Wide twin of the compare above, used only by the wide disclaimer setter on the held wide copy.
bool SameIgnoringCase(const std::wstring& held, const wchar_t* text) {
  return held.size() == std::wcslen(text) && wcscasecmp(held.c_str(), text) == 0;
}

// The first field of the first row, or null at the end of the rows.
ado::FieldPtr FirstField(ado::_RecordsetPtr& rows) {
  // A missing recordset is raised as a _com_error with E_POINTER instead of being read as "no
  // row".
  if (!rows) _com_issue_error(E_POINTER);
  // Callers read null as "nothing found": LoadAndClearGlobalFilterBin then answers false, and
  // IsSRPKeyBinary treats the column type as 0.
  if (rows->GetEndOfFile()) return nullptr;
  return rows->GetFields()->GetItem(_variant_t(static_cast<INT>(0)));
}

}  // namespace

// Shared body of the text setters: `column` is the column written, `member` is the held field that
// follows it, and `compare` decides whether a held value equal to `text` (ignoring case) skips the
// write.
bool ServerStore::SetServerText(const char* column, std::string ServerConfigValues::*member, const char* text,
                                bool compare) {
  // A null text is refused before any statement runs, and the held value stays as it is. SetHRT
  // and SetAutoBCCName pass "" instead of null to get the empty text.
  if (text == nullptr) return false;
  // The three steps passed to SetServerValue are the compare, the writer and the update of the
  // held copy. The tests show that a compare that holds answers true with no statement, and that a
  // failed write answers false and leaves the held value unchanged.
  return SetServerValue([&](const ServerConfigValues& s) { return compare && SameIgnoringCase(s.*member, text); },
                        [&] { return SetStringInDB(column, text); },
                        [&](ServerConfigValues& s) { s.*member = text; });
}

// Integer variant of SetServerText; here the compare is plain equality.
bool ServerStore::SetServerInt(const char* column, std::int32_t ServerConfigValues::*member, std::int32_t value,
                               bool compare) {
  return SetServerValue([&](const ServerConfigValues& s) { return compare && s.*member == value; },
                        [&] { return SetLongInDB(column, value); }, [&](ServerConfigValues& s) { s.*member = value; });
}

// The size is taken as int64 so that both the int and the uint32 callers can be range-checked in
// one place.
bool ServerStore::SetServerBytes(const char* column, ByteBuffer ServerConfigValues::*member, const void* bytes,
                                 std::int64_t size, bool compare) {
  // Refuses a negative size, a size above INT_MAX (SetBinaryInDB takes an int), and null bytes
  // with a positive size. Null with size 0 is allowed: it writes the empty block, which reads back
  // as "\x".
  if (size < 0 || size > INT_MAX || (bytes == nullptr && size > 0)) return false;
  // After the check above, the size fits both in uint32 for IsEqual and AssignBytes and in int for
  // the writer.
  const std::uint32_t count = static_cast<std::uint32_t>(size);
  return SetServerValue([&](const ServerConfigValues& s) { return compare && (s.*member).IsEqual(bytes, count); },
                        [&] { return SetBinaryInDB(column, bytes, static_cast<int>(size)); },
                        [&](ServerConfigValues& s) { AssignBytes(s.*member, bytes, count); });
}

// Narrow disclaimer setter. The compare is always on and is made against the narrow held copy.
bool ServerStore::SetDisclaimer(const char* column, std::string ServerConfigValues::*narrow,
                                std::wstring ServerConfigValues::*wide, const char* text) {
  // Null becomes the empty text. If the column is NULL and the held copy is empty, the compare
  // matches and nothing is written, so the column stays NULL.
  if (text == nullptr) text = "";
  return SetServerValue([&](const ServerConfigValues& s) { return SameIgnoringCase(s.*narrow, text); },
                        [&] { return SetStringInDB(column, text); },
                        [&](ServerConfigValues& s) {
                          // Both held copies are kept in step: the wide copy is derived from the
                          // narrow text through the ANSI code page.
                          s.*narrow = text;
                          s.*wide = ToWideString(text, CP_ACP);
                        });
}

// Wide disclaimer setter. It compares against the wide held copy and writes with SetWStringInDB.
bool ServerStore::SetDisclaimer(const char* column, std::string ServerConfigValues::*narrow,
                                std::wstring ServerConfigValues::*wide, const wchar_t* text) {
  // As in the narrow overload, null empties the disclaimer instead of being refused.
  if (text == nullptr) text = L"";
  return SetServerValue([&](const ServerConfigValues& s) { return SameIgnoringCase(s.*wide, text); },
                        [&] { return SetWStringInDB(column, text); },
                        [&](ServerConfigValues& s) {
                          s.*wide = text;
                          // The narrow copy is derived through the ANSI code page, so the two
                          // copies match the narrow overload's result.
                          s.*narrow = ToNarrowString(text, CP_ACP);
                        });
}

// No compare: setting the status already held still runs one statement.
bool ServerStore::SetLinkStatus(int status) {
  return SetServerInt("LinkStatus", &ServerConfigValues::LinkStatus, status, false);
}

bool ServerStore::SetServiceInstallName(const char* name) {
  // No compare and no null substitution, so null answers false without writing.
  return SetServerText("ServiceName", &ServerConfigValues::ServiceName, name, false);
}

bool ServerStore::SetSRPID(const char* srpid) {
  return SetServerText("SRPID", &ServerConfigValues::SRPID, srpid, false);
}

bool ServerStore::SetAuthenticationKeyBlob(const void* bytes, std::uint32_t count) {
  // The count comes in as uint32 and goes to the int64 parameter, so any count above INT_MAX is
  // refused there.
  return SetServerBytes("SRPKey", &ServerConfigValues::SRPKey, bytes, count, true);
}

bool ServerStore::SetServerLTKeyPair(const void* bytes, int size) {
  // An int size; a negative one is refused by SetServerBytes.
  return SetServerBytes("ServerLTKeyPair", &ServerConfigValues::ServerLTKeyPair, bytes, size, false);
}

bool ServerStore::SetFilterBlob(const void* bytes, int size, ChangeListener* listener) {
  // A refused or failed write returns here, before any listener is told.
  if (!SetServerBytes("GlobalFilterBin", &ServerConfigValues::GlobalFilterBin, bytes, size, false)) return false;
  // Only a filter that was stored is news to the listener, told with no
  // lock held.
  TellListener(listener, kFilterChanged, "PMDatabaseSQLImp::SetFilterBlob");
  // The answer stays true even when the listener throws: the test shows the throw logged under the
  // name given above while the block remains held.
  return true;
}

bool ServerStore::SetMachineName(const char* name) {
  return SetServerText("MachineName", &ServerConfigValues::MachineName, name, false);
}

bool ServerStore::SetRPCEndPoint(const char* endPoint) {
  return SetServerText("RPCEndPoint", &ServerConfigValues::RPCEndPoint, endPoint, false);
}

bool ServerStore::SetHRT(const char* hrt) {
  // Null is written as the empty text, and without a compare the same text is written again too.
  return SetServerText("HRT", &ServerConfigValues::HRT, hrt != nullptr ? hrt : "", false);
}

bool ServerStore::SetExternalServices(bool enabled) {
  // The flag is stored as 1 or 0.
  return SetServerInt("ExternalServices", &ServerConfigValues::ExternalServices, enabled ? 1 : 0, false);
}

bool ServerStore::SetServerDisclaimerText(const char* text) {
  // The narrow and the wide setter share the DisclaimerText column; only the compared copy and the
  // writer differ.
  return SetDisclaimer("DisclaimerText", &ServerConfigValues::DisclaimerText, &ServerConfigValues::DisclaimerTextW,
                       text);
}

bool ServerStore::SetServerDisclaimerTextW(const wchar_t* text) {
  return SetDisclaimer("DisclaimerText", &ServerConfigValues::DisclaimerText, &ServerConfigValues::DisclaimerTextW,
                       text);
}

bool ServerStore::SetServerPrependDisclaimerText(const char* text) {
  // The prepended disclaimer uses the same rule with its own column and its own pair of held
  // copies.
  return SetDisclaimer("DisclaimerTextPrepended", &ServerConfigValues::DisclaimerTextPrepended,
                       &ServerConfigValues::DisclaimerTextPrependedW, text);
}

bool ServerStore::SetServerPrependDisclaimerTextW(const wchar_t* text) {
  return SetDisclaimer("DisclaimerTextPrepended", &ServerConfigValues::DisclaimerTextPrepended,
                       &ServerConfigValues::DisclaimerTextPrependedW, text);
}

bool ServerStore::SetAutoBCCName(const char* name) {
  // Null becomes the empty text here, unlike SetAutoBCCAddr, which refuses null.
  return SetServerText("AutoBCCName", &ServerConfigValues::AutoBCCName, name != nullptr ? name : "", true);
}

bool ServerStore::SetAutoBCCAddr(const char* address) {
  return SetServerText("AutoBCCAddr", &ServerConfigValues::AutoBCCAddr, address, true);
}

bool ServerStore::SetVexVersion(const char* version) {
  // With compare on, "5.0" against the held "5.0" writes nothing.
  return SetServerText("VEXVersion", &ServerConfigValues::VEXVersion, version, true);
}

bool ServerStore::SetEnableSMIME(int value) {
  return SetServerInt("EnableSMIME", &ServerConfigValues::EnableSMIME, value, true);
}

bool ServerStore::SetExternalServicesPort(int port) {
  return SetServerInt("ExternalServicesPort", &ServerConfigValues::ExternalServicesPort, port, true);
}

bool ServerStore::SetOTAFMSupport(int value) {
  return SetServerInt("OTAFMSupport", &ServerConfigValues::OTAFMSupport, value, true);
}

bool ServerStore::SetOTAFMEnable(bool enabled) {
  // Stored as 1 or 0 and compared in that form, so true against a held 1 skips the write.
  return SetServerInt("OTAFMEnable", &ServerConfigValues::OTAFMEnable, enabled ? 1 : 0, true);
}

// The value arrives as 64 bits but the column takes 32.
bool ServerStore::SetPolicyResendTimeout(std::int64_t timeout) {
  // Out-of-range values are refused instead of cut down: (1 << 32) + 5 would otherwise become 5.
  // The call answers false with no statement.
  if (timeout < INT32_MIN || timeout > INT32_MAX) return false;
  // Always compares, and the compare is made against the 64-bit argument before any narrowing.
  return SetServerValue([&](const ServerConfigValues& s) { return s.PolicyResendTimeout == timeout; },
                        [&] { return SetLongInDB("PolicyResendTimeout", static_cast<std::int32_t>(timeout)); },
                        [&](ServerConfigValues& s) { s.PolicyResendTimeout = timeout; });
}

bool ServerStore::SetInternalQIPPPort(std::int32_t port) {
  return SetServerInt("InternalQIPPPort", &ServerConfigValues::InternalQIPPPort, port, true);
}

// The uint8 is widened to int32 for the column: 0xFF is stored and read back as 255.
bool ServerStore::SetEnabledEncryptionAlgs(std::uint8_t algorithms) {
  return SetServerValue([&](const ServerConfigValues& s) { return s.EnabledEncryptionAlgs == algorithms; },
                        [&] { return SetLongInDB("EnabledEncryptionAlgs", static_cast<std::int32_t>(algorithms)); },
                        [&](ServerConfigValues& s) { s.EnabledEncryptionAlgs = algorithms; });
}

// Writes the site's key in GlobalSettings rather than a server column, so every server reads the
// same key; the held copy is this object's.
bool ServerStore::SetServerPeerToPeerKeyBlob(const void* bytes, std::uint32_t count) {
  static constexpr char kName[] = "PMDatabaseSQLImp::SetServerPeerToPeerKeyBlob";
  // The count becomes a LONG parameter size, so it is capped at INT_MAX. Null bytes are allowed
  // only with count 0, which writes an empty key that differs from a non-empty held key.
  if (count > INT_MAX || (bytes == nullptr && count > 0)) return false;
  return SetServerValue(
      [&](const ServerConfigValues& s) { return s.PeerToPeerKeyData.IsEqual(bytes, count); },
      [&] {
        // The writer's answer is true once executeStatement returns.
        return RunOperation(kName, kSetSitePeerToPeerKey, false, [&](ado::_CommandPtr& command) {
          // The statement takes a single varbinary parameter and no server id, because the target
          // row is the site's.
          AppendParameter(command, ado::adVarBinary, static_cast<LONG>(count), BytesVariant(bytes, count));
          core_.executeStatement(kName, command, nullptr);
          return true;
        });
      },
      [&](ServerConfigValues& s) { AssignBytes(s.PeerToPeerKeyData, bytes, count); });
}

// Has no compare step: the filter text is written even when it equals the held one.
bool ServerStore::SaveXMLFilterToDatabase(zev::ZEVString filter) {
  static constexpr char kName[] = "PMDatabaseSQLImp::SaveXMLFilterToDatabase";
  // A filter without text is written as the empty text.
  const wchar_t* text = filter.GetWide() != nullptr ? filter.GetWide() : L"";
  return SetServerValue(
      [&] {
        return RunOperation(kName, kSaveGlobalFilter, false, [&](ado::_CommandPtr& command) {
          // The parameter size counts one more than the wide length. The order (text, then server
          // id) has to match the placeholders of kSaveGlobalFilter.
          AppendParameter(command, ado::adVarChar, static_cast<LONG>(std::wcslen(text) + 1), _variant_t(text));
          AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(ServerConfigId())));
          core_.executeStatement(kName, command, nullptr);
          return true;
        });
      },
      [&](ServerConfigValues& s) { s.GlobalFilter = filter; });
}

// Reads the server row's GlobalFilterBin into the held block; the code shown here only selects,
// and the test finds the column unchanged.
bool ServerStore::LoadAndClearGlobalFilterBin() {
  static constexpr char kName[] = "PMDatabaseSQLImp::LoadAndClearGlobalFilterBin";
  // Declared outside both lambdas so the update step can read the value the writer filled in.
  _variant_t block;
  return SetServerValue(
      [&] {
        return RunOperation(kName, kSelectGlobalFilterBin, false, [&](ado::_CommandPtr& command) {
          AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(ServerConfigId())));
          ado::_RecordsetPtr rows;
          core_.executeQuery(kName, rows, command);
          const ado::FieldPtr field = FirstField(rows);
          // A NULL column and an empty block both have no actual size, so both count as not found.
          // The writer then answers false and the held block is kept.
          const bool found = field && field->GetActualSize() > 0;
          if (found) block = field->GetValue();
          // The recordset is closed before returning, on both the found and the not-found paths.
          closeRecordSet(rows);
          return found;
        });
      },
      [&](ServerConfigValues& s) { AssignBytes(s.GlobalFilterBin, block); });
}

// Runs kClearGlobalFilterBin through executeQuery and discards its rows; the test reads the column
// as NULL afterwards.
bool ServerStore::ClearGlobalFilterBin() {
  static constexpr char kName[] = "PMDatabaseSQLImp::ClearGlobalFilterBin";
  return SetServerValue(
      [&] {
        return RunOperation(kName, kClearGlobalFilterBin, false, [&](ado::_CommandPtr& command) {
          AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(ServerConfigId())));
          ado::_RecordsetPtr rows;
          core_.executeQuery(kName, rows, command);
          closeRecordSet(rows);
          return true;
        });
      },
      [&](ServerConfigValues& s) { s.GlobalFilterBin.SetSize(0); });
}

// Probes the stored type of the SRPKey column. It returns true only for the two codes above; no
// row, or an empty value, counts as type 0 and gives false.
bool ServerStore::IsSRPKeyBinary() {
  static constexpr char kName[] = "PMDatabaseSQLImp::IsSRPKeyBinary";
  return RunOperation(kName, kSRPKeyColumnType, false, [&](ado::_CommandPtr& command) {
    ado::_RecordsetPtr rows;
    core_.executeQuery(kName, rows, command);
    const ado::FieldPtr field = FirstField(rows);
    // VariantInt reads the code only when the field has bytes; otherwise 0 stands for "not
    // binary".
    const int type = field && field->GetActualSize() > 0 ? VariantInt(field->GetValue()) : 0;
    closeRecordSet(rows);
    return type == kVarBinaryType || type == kBinaryType;
  });
}

// Writes the key text in whichever form the column's type calls for, and the held key follows that
// form.
bool ServerStore::SetAuthenticationKey(const char* keyText) {
  static constexpr char kName[] = "PMDatabaseSQLImp::SetAuthenticationKey";
  // Null is refused without a statement, including without the probe.
  if (keyText == nullptr) return false;
  const std::size_t length = std::strlen(keyText);
  // The length becomes an int or LONG parameter size, so it is capped at INT_MAX.
  if (length > INT_MAX) return false;
  // Set by the writer and read by the update step, which runs after it.
  bool binary = false;
  return SetServerValue(
      [&] {
        // The probe runs inside the writer on every call and counts as a statement, so a text key
        // costs two statements: the probe and the write.
        binary = IsSRPKeyBinary();
        // The text's bytes go in without a terminator: "k\xC3\xBC" is stored as \x6bc3bc, and ""
        // as the empty block.
        if (binary) return SetBinaryInDB("SRPKey", keyText, static_cast<int>(length));
        return RunOperation(kName, kSetSRPKeyText, false, [&](ado::_CommandPtr& command) {
          // The adChar parameter takes the text's length; the server id follows it.
          AppendParameter(command, ado::adChar, static_cast<LONG>(length), _variant_t(keyText));
          AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(ServerConfigId())));
          core_.executeStatement(kName, command, nullptr);
          return true;
        });
      },
      [&](ServerConfigValues& s) {
        // For a binary column, the held key mirrors the bytes just written.
        if (binary) {
          AssignBytes(s.SRPKey, keyText, static_cast<std::uint32_t>(length));
        } else {
          // For a text column, the held byte key is emptied rather than filled with the text.
          s.SRPKey.SetSize(0);
        }
      });
}

bool ServerStore::ResetGlobalStats() {
  static constexpr char kName[] = "PMDatabaseSQLImp::ResetGlobalStats";
  // The reset statement is built for this server's id rather than being passed parameters.
  const std::wstring sql = ResetGlobalStatsSql(ServerConfigId());
  const bool reset = RunOperation(kName, sql.c_str(), false, [&](ado::_CommandPtr& command) {
    core_.executeStatement(kName, command, nullptr);
    return true;
  });
  // The counters are re-read whether or not the reset succeeded, so after a failed reset the held
  // counters are the row's, not the old ones.
  RefreshServerStats();
  // The answer reflects only the reset statement, not the re-read.
  return reset;
}
