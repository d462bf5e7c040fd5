// Loading users' UserConfig rows into their records: one row through a
// recordset (LoadUserConfig), every user of the server through the user-list
// procedure (LoadUserArray), one record from a row of such an array
// (LoadUserConfigVariant). Both record loaders walk the user-field table
// (records/user_field.h) and convert every column the same way
// (ApplyUserColumn); they differ only in what counts as a value: a field
// whose actual size is above 0, or an array cell that is not NULL.
//
// Two columns are converted alike by both loaders on purpose, where the
// recordset loader could have followed the value's actual size or sign:
// GlobalResourceId (41) is always packed in four steps, so that a
// two-letter text lands in the high bytes, and RichContentEnabled and
// RichContentInlineEnabled (51, 52) are 1 for any value but 0, so that a
// stored boolean true (-1) reads as set. One row read either way gives one
// record.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/users/user_sql.h"
#include "configdb/users/user_store.h"
#include "db/ado_error.h"
#include "db/vexdb_command.h"
#include "diagnostics/log.h"
#include "diagnostics/message_table.h"
#include "platform/crt/printf.h"
#include "platform/win32/time.h"

namespace {

constexpr unsigned kEventProcedureFailed = 0xAFFF61A8u;  // message 25000
constexpr int kIdColumn = 22;
// The most characters of a DisplayName that the failure of its row names.
constexpr std::size_t kLoggedNameChars = 254;

// Puts a carriage return before every line feed that has none.
std::wstring ConvertLineFeedsToCRLF(const std::wstring& text) {
  std::size_t lone = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) ++lone;
  }
  if (lone == 0) return text;
  std::wstring out;
  out.reserve(text.size() + lone);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

// Up to four letters ("A" to "z") packed into one word, the first in the
// highest byte; other characters and missing ones leave a zero byte.
int PackGlobalResourceId(const std::wstring& text) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    word <<= 8;
    if (i < text.size() && text[i] >= 65 && text[i] <= 122) word += static_cast<std::uint32_t>(text[i]);
  }
  return static_cast<int>(word);
}

// Applies the value of `field`'s column (null: the column holds none) to
// `record`.
void ApplyUserColumn(PagerRecord* record, const UserField& field, const VARIANT* value) {
  if (value == nullptr) {
    if (!field.Has(UserField::kNullResets)) return;
    if (field.kind() == UserFieldKind::kString) {
      record->SetField(field, L"");
    } else {
      record->SetField(field, std::int64_t{field.unset});
    }
    return;
  }
  const std::uint8_t* bytes = nullptr;
  std::uint32_t count = 0;
  std::wstring converted;
  switch (field.kind()) {
    case UserFieldKind::kNarrowText:
      record->SetField(field, VariantNarrow(*value).c_str());
      break;
    case UserFieldKind::kWideText:
    case UserFieldKind::kWideArray:
      // A wide array refuses a text over 63 characters: it is not stored.
      record->SetField(field, VariantWideText(*value, &converted));
      break;
    case UserFieldKind::kString:
      if (field.Has(UserField::kCrLf)) {
        record->SetField(field, ConvertLineFeedsToCRLF(VariantWide(*value)).c_str());
      } else {
        record->SetField(field, VariantWideText(*value, &converted));
      }
      break;
    case UserFieldKind::kInteger:
      if (field.Has(UserField::kLetters)) {
        record->SetField(field, std::int64_t{PackGlobalResourceId(VariantWide(*value))});
      } else {
        record->SetField(field, std::int64_t{field.Has(UserField::kShortColumn) ? VariantShort(*value)
                                                                                 : VariantInt(*value)});
      }
      break;
    case UserFieldKind::kFlag:
      if (field.Has(UserField::kShortColumn)) {
        record->SetField(field, std::int64_t{VariantShort(*value) != 0 ? 1 : 0});
      } else {
        record->SetField(field, std::int64_t{VariantInt(*value) > 0 ? 1 : 0});
      }
      break;
    case UserFieldKind::kTime:
      record->SetField(field, VariantTime(*value));
      break;
    case UserFieldKind::kBytes:
    case UserFieldKind::kCertificates:
      // ClientCertificateInfo comes after MailboxSMTPAddr, which names the
      // user's requests.
      if (VariantBytes(*value, &bytes, &count)) record->SetField(field, bytes, count);
      break;
    case UserFieldKind::kKey:
    case UserFieldKind::kLurnum: {
      // Taken only from a value that fills the field: its first bytes.
      const std::uint32_t size =
          field.kind() == UserFieldKind::kKey ? PagerRecord::kKeySize : PagerRecord::kLurnumSize;
      if (VariantBytes(*value, &bytes, &count) && count >= size) record->SetField(field, bytes, size);
      break;
    }
    case UserFieldKind::kNone:
      break;
  }
}

// Columns the record loaders read: up to the last the table reads.
std::size_t UserColumnsRead() {
  static const std::size_t columns = [] {
    int last = -1;
    for (const UserField& field : PagerRecord::UserFields()) last = std::max(last, field.select);
    return static_cast<std::size_t>(last + 1);
  }();
  return columns;
}

// Applies every column in reading order; `column` follows the one being
// read, for the failure report.
template <typename Cell>
void ApplyUserColumns(PagerRecord* record, Cell cell, int* column) {
  for (const UserField& field : PagerRecord::UserFields()) {
    if (field.select < 0) continue;
    *column = field.select;
    ApplyUserColumn(record, field, cell(field.select));
  }
}

}  // namespace

int UserStore::LoadUserConfig(int userId, PagerRecord* record, const char* mailboxDN) {
  const char* name = "PMDatabaseSQLImp::LoadUserConfig";
  if (userId == 0 && mailboxDN == nullptr) {
    LogMessage(2, "MailBox and User Id is empty");
    return 0;
  }
  ado::_CommandPtr command;
  try {
    ConnectionHolder holder;
    if (holder.get() == nullptr) {
      LogMessage(2, "Connection not established for User %d", userId);
      return -1;
    }
    const std::wstring sql = UserRowSql(userId != 0, agentId_ > 0);
    if (!PrepareCommand(name, holder, sql.c_str(), command)) return -1;
    if (userId != 0) {
      AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(userId)));
    } else {
      AppendParameter(command, ado::adVarChar, static_cast<LONG>(std::strlen(mailboxDN) + 1), _variant_t(mailboxDN));
    }
    if (agentId_ > 0) AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(agentId_)));
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    if (!rows || rows->GetEndOfFile()) {
      closeRecordSet(rows);
      return 0;
    }
    const ado::FieldsPtr fields = rows->GetFields();
    _variant_t value;
    int column = 0;
    ApplyUserColumns(
        record,
        [&](int each) -> const VARIANT* {
          const ado::FieldPtr field = fields->GetItem(_variant_t(static_cast<INT>(each)));
          if (field->GetActualSize() <= 0) return nullptr;
          value = field->GetValue();
          return &value;
        },
        &column);
    closeRecordSet(rows);
    return 1;
  } catch (const _com_error& error) {
    wLogRecordsetComError(2, kEventOperationComError, error, L"PMDatabaseSQLImp::LoadUserConfig", L"", command);
  } catch (...) {
    wLogDBError(2, kEventUnexpectedException, 0, L"PMDatabaseSQLImp::LoadUserConfig", nullptr);
  }
  return -1;
}

int UserStore::LoadUserConfigVariant(int userId, PagerRecord* record, const VARIANT* rows) {
  if (rows == nullptr || (rows->vt & VT_ARRAY) == 0 || rows->parray == nullptr || userId == 0) return 0;
  SAFEARRAY* array = rows->parray;
  LONG upper = -1;
  if (FAILED(SafeArrayGetUBound(array, 2, &upper)) || upper < 0) return 0;
  try {
    for (LONG row = 0; row <= upper; ++row) {
      _variant_t id;
      int column = kIdColumn;
      int index = static_cast<int>(row);
      if (!VEXDB_GetArrayValue(&id, &index, &column, array) || VariantInt(id) != userId) continue;
      if (record == nullptr) return 0;
      // The cells of one row follow each other: [column][row], column first.
      if ((array->fFeatures & FADF_VARIANT) == 0 || SafeArrayGetDim(array) != 2) return -1;
      const ULONG columns = array->rgsabound[1].cElements;
      const VARIANT* cells = static_cast<const VARIANT*>(array->pvData) + static_cast<std::size_t>(row) * columns;
      return LoadUserConfigCells(userId, record, cells, columns);
    }
  } catch (...) {
    // An Id that is no number: the search fails, at no column yet.
    LogUserRowFailure(userId, L"", 0);
    return -1;
  }
  return 0;
}

int UserStore::LoadUserConfigCells(int userId, PagerRecord* record, const VARIANT* cells, std::size_t count) {
  int column = 0;
  if (FillUserRecord(record, cells, count, &column)) return 1;
  LogUserRowFailure(userId, UserRowDisplayName(cells, count).c_str(), column);
  return -1;
}

bool UserStore::FillUserRecord(PagerRecord* record, const VARIANT* cells, std::size_t count, int* column) {
  *column = 0;
  try {
    if (cells == nullptr || count < UserColumnsRead()) _com_issue_error(DISP_E_BADINDEX);
    ApplyUserColumns(
        record,
        [cells](int each) -> const VARIANT* {
          const VARIANT* cell = &cells[each];
          return cell->vt == VT_NULL || cell->vt == VT_EMPTY ? nullptr : cell;
        },
        column);
    return true;
  } catch (...) {
    return false;
  }
}

std::wstring UserStore::UserRowDisplayName(const VARIANT* cells, std::size_t count) {
  if (cells == nullptr || count < UserColumnsRead() || cells[0].vt != VT_BSTR || cells[0].bstrVal == nullptr) return L"";
  const wchar_t* name = cells[0].bstrVal;
  return std::wstring(name, std::find(name, name + kLoggedNameChars, L'\0'));
}

void UserStore::LogUserRowFailure(int userId, const wchar_t* displayName, int column) {
  LogDBError(2, kEventUnexpectedException, 0, "PMDatabaseSQLImp::LoadUserConfigVariant", displayName);
  LogMessage(2, "Failed on server Id: %d, at the field: %d", userId, column);
}

bool UserStore::LoadUserArray(VARIANT* rows, ConnectionHolder* connection, std::int64_t* maxHistoryId) {
  const char* name = "PMDatabaseSQLImp::LoadUserArray";
  ado::_CommandPtr command;
  try {
    ado::RegisterAdoClasses();
    const HRESULT hr = command.CreateInstance(ado::CLSID_Command, nullptr, 0x17);
    if (FAILED(hr)) {
      LogEvent(2, kEventCommandNotCreated, LoadResString(20656), name, static_cast<unsigned>(hr));
      return false;
    }
    if (connection == nullptr || connection->get() == nullptr) _com_issue_error(E_POINTER);
    command->PutRefActiveConnection((*connection)->GetConnection());
    command->PutCommandText(_bstr_t(L"GetAgentUserListWithMaxHistId"));
    command->PutCommandType(ado::adCmdStoredProc);
    char lastId[32];
    crt::snprintf(lastId, sizeof lastId, "%I64d", lastHistoryId_);
    AppendParameter(command, ado::adBigInt, static_cast<LONG>(std::strlen(lastId) + 1), _variant_t(lastId));
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(serverConfigId_)));
    AppendParameter(command, ado::adInteger, 0, _variant_t(static_cast<INT>(agentId_)));
    command->GetParameters()->Append(
        command->CreateParameter(_bstr_t(L"MaxHistoryId"), ado::adBigInt, ado::adParamOutput, 8));
    const DWORD runStart = GetTickCount();
    ado::_RecordsetPtr recordset;
    core_.executeQuery(name, recordset, command);
    if (!recordset) _com_issue_error(E_POINTER);
    if (recordset->GetState() == ado::adStateOpen && !recordset->GetEndOfFile()) {
      const DWORD fetchStart = GetTickCount();
      _variant_t fetched = recordset->GetRows(ado::adGetRowsRest);
      const DWORD fetchEnd = GetTickCount();
      LONG upper = -1;
      if ((fetched.vt & VT_ARRAY) == 0 || FAILED(SafeArrayGetUBound(fetched.parray, 2, &upper))) {
        LogMessage(2, "[%s]: Cannot read recordset into buffer [%d]", name, 4151);
        closeRecordSet(recordset);
        return false;
      }
      LogMessage(6, "[%s] Open recordset for %d ms, get %d records for %ld ms", name,
                 static_cast<int>(fetchStart - runStart), static_cast<int>(upper + 1),
                 static_cast<LONG>(fetchEnd - fetchStart));
      VariantClear(rows);
      *rows = fetched.Detach();
    }
    closeRecordSet(recordset);
    const _variant_t newest = command->GetParameters()->GetItem(_variant_t(L"MaxHistoryId"))->GetValue();
    if (newest.vt != VT_NULL && newest.vt != VT_EMPTY) {
      const LONGLONG id = static_cast<LONGLONG>(newest);
      if (id > 0 && maxHistoryId != nullptr) *maxHistoryId = id;
    }
    return true;
  } catch (const _com_error& error) {
    wLogRecordsetComError(2, kEventProcedureFailed, error, L"PMDatabaseSQLImp::LoadUserArray",
                          L"GetAgentUserListWithMaxHistId", command);
  } catch (...) {
    LogMessage(2, "[%s]: Cannot read recordset into buffer [%d]", name, 4177);
  }
  return false;
}
