// The connector's globals and parameters of the sync store: the trusted
// application of the opened server, a user's address-book subscription and
// mailbox name, one MbMailSync row's message state, and the site's
// service-book data template as narrow text.
#include <cstdint>
#include <string>

#include "configdb/core/operation_log.h"
#include "configdb/sync/connector_globals_sql.h"
#include "configdb/sync/sync_columns.h"
#include "configdb/sync/sync_statement.h"
#include "configdb/sync/sync_store.h"
#include "db/vexdb_command.h"
#include "db/vexdb_user.h"
#include "foundation/secure_wipe.h"
#include "foundation/string_conversion.h"

namespace {

// The text of the current row's column as a caller's text: the stored
// text, or the empty text when the column is NULL or empty. The copy the
// read made is wiped before it is freed.
_bstr_t WipedTextColumn(ado::_RecordsetPtr& rows, int column) {
  const ado::FieldPtr field = SyncColumn(rows, column);
  if (field->GetActualSize() <= 0) return _bstr_t(L"");
  _variant_t value = field->GetValue();
  const _bstr_t text(value);
  if (value.vt == VT_BSTR && value.bstrVal != nullptr) {
    SecureWipe(value.bstrVal, SysStringLen(value.bstrVal) * sizeof(wchar_t));
  }
  return text;
}

}  // namespace

bool SyncStore::GetGWTrustedAppKey(_bstr_t& applicationName, _bstr_t& key) {
  return RunSyncQuery(core_, "PMDatabaseSQLImp::GetGWTrustedAppKey", kGetGWTrustedAppKey, false,
                      {IntParameter(ServerConfigId())}, [&](ado::_RecordsetPtr& rows) {
                        std::wstring application;
                        if (rows->GetEndOfFile() || !ReadTextColumn(rows, 0, &application)) return false;
                        // A NULL key gives the empty text: the caller's
                        // earlier key never survives.
                        key = WipedTextColumn(rows, 1);
                        applicationName = application.c_str();
                        return true;
                      });
}

bool SyncStore::GetAddressBookSubscribed(int userId, _bstr_t& out) {
  out = L"";
  return RunSyncQuery(core_, "PMDatabaseSQLImp::GetAddressBookSubscribed", kGetAddressBookSubscribed, false,
                      {IntParameter(userId)}, [&](ado::_RecordsetPtr& rows) {
                        if (rows->GetEndOfFile()) return false;
                        std::wstring subscribed;
                        if (ReadTextColumn(rows, 0, &subscribed)) out = subscribed.c_str();
                        return true;
                      });
}

bool SyncStore::GetGWUserName(int userId, _bstr_t& out) {
  return RunSyncQuery(core_, "PMDatabaseSQLImp::GetGWUserName", kGetGWUserName, false, {IntParameter(userId)},
                      [&](ado::_RecordsetPtr& rows) {
                        std::wstring mailboxDN;
                        if (rows->GetEndOfFile() || !ReadTextColumn(rows, 0, &mailboxDN)) return false;
                        out = mailboxDN.c_str();
                        return true;
                      });
}

bool SyncStore::UpdateMbMailSyncMessageState(int userId, int vexRefId, bool remove, int folderId, bool messageStatus,
                                             int rowId) {
  const char* name = "PMDatabaseSQLImp::UpdateMbMailSyncMessageState";
  std::int32_t user = userId;
  std::int32_t refId = vexRefId;
  // A VexRefId of 0 is every row the device does not know yet: it never
  // selects a row to delete or reset.
  if (refId != 0 && remove) {
    return VEXDB_RunParameterizedUpdate(name, kDeleteMessageStateByRefId, ado::adInteger, &user, ado::adInteger, &refId,
                                        0);
  }
  if (refId != 0) {
    // DeliveryStatus 8 goes back to 0 only in the given folder and
    // message status; 4 and 5 always do.
    std::int32_t eight = 8;
    std::int32_t folder = folderId;
    std::int32_t status = messageStatus ? 1 : 0;
    std::int32_t four = 4;
    std::int32_t five = 5;
    return VEXDB_RunParameterizedUpdate(name, kResetMessageState, ado::adInteger, &user, ado::adInteger, &refId,
                                        ado::adInteger, &user, ado::adInteger, &refId, ado::adInteger, &eight,
                                        ado::adInteger, &folder, ado::adInteger, &status, ado::adInteger, &four,
                                        ado::adInteger, &five, 0);
  }
  if (rowId != 0) {
    std::int32_t id = rowId;
    return VEXDB_RunParameterizedUpdate(name, kDeleteMessageStateById, ado::adInteger, &user, ado::adInteger, &id, 0);
  }
  return false;
}

bool SyncStore::GetServiceBookDataTemplate(std::string& text) {
  try {
    text.clear();
    std::wstring wide;
    if (!VEXDB_GetServiceBookDataTemplate(wide)) return false;
    text = ConvertToNarrowString(wide, -1);
    return true;
  } catch (...) {
    LogOperationException("PMDatabaseSQLImp::GetServiceBookDataTemplate");
  }
  return false;
}
