// The searches a person types: the address book (MbAddressLookup) by name,
// e-mail or user name prefix, and the server's users by display name with
// their PINs. Each row goes to the caller as an ADLMap of its non-empty
// columns; the caller owns the maps. Letters match as the database compares
// them; a "%" or "_" typed in a token acts as a wildcard.
#include <algorithm>
#include <cwchar>
#include <list>
#include <new>
#include <string>
#include <string_view>

#include "configdb/core/column_values.h"
#include "configdb/core/operation_log.h"
#include "configdb/core/query_core.h"
#include "configdb/users/user_sql.h"
#include "configdb/users/user_store.h"
#include "diagnostics/log.h"

namespace {

constexpr LONG kLookupTimeoutSeconds = 180;

// The first two tokens of `text`, split at blanks, tabs and line feeds;
// false, reported under `name`, when there is none.
bool SearchTokens(const char* name, const wchar_t* text, std::wstring* first, std::wstring* second) {
  if (text == nullptr) text = L"";
  const std::wstring_view all(text);
  const wchar_t* separators = L" \t\n";
  std::wstring* tokens[] = {first, second};
  std::size_t at = 0;
  for (std::wstring* token : tokens) {
    token->clear();
    at = all.find_first_not_of(separators, at);
    if (at == std::wstring_view::npos) break;
    const std::size_t end = std::min(all.find_first_of(separators, at), all.size());
    token->assign(all.substr(at, end - at));
    at = end;
  }
  if (first->empty()) LogMessage(2, "%s - Invalid Parameter", name);
  return !first->empty();
}

void AppendPattern(ado::_CommandPtr& command, const std::wstring& pattern) {
  AppendParameter(command, ado::adVarChar, static_cast<LONG>(pattern.size() + 1), _variant_t(pattern.c_str()));
}

// Appends a new map to `out`; null (logged) when it cannot be made.
ADLMap* NewRowMap(const char* name, std::list<ADLMap*>& out) {
  ADLMap* row = new (std::nothrow) ADLMap;
  if (row == nullptr) {
    LogMessage(2, "%s() Memory allocation for ADLMap", name);
    return nullptr;
  }
  try {
    out.push_back(row);
  } catch (...) {
    delete row;
    throw;
  }
  return row;
}

// Inserts the field's text when it is not empty.
void PutText(ADLMap& row, const char* column, const ado::FieldPtr& field) {
  if (field->GetActualSize() <= 0) return;
  std::wstring text = VariantWide(field->GetValue());
  if (!text.empty()) row[column] = std::move(text);
}

}  // namespace

bool UserStore::GetAddressLookup(const wchar_t* search, const wchar_t* companyName, std::list<ADLMap*>& out,
                                 bool byFirstName) {
  const char* name = "PMDatabaseSQLImp::GetAddressLookup";
  std::wstring first;
  std::wstring second;
  if (!SearchTokens(name, search, &first, &second)) return false;
  const bool two = !second.empty();
  const std::wstring a = first + L"%";
  const std::wstring b = second + L"%";
  const std::wstring sql = AddressLookupSql(companyName != nullptr, two, byFirstName);
  return RunOperation(name, sql.c_str(), false, [&](ado::_CommandPtr& command) {
    command->PutCommandTimeout(kLookupTimeoutSeconds);
    if (companyName != nullptr) {
      AppendParameter(command, ado::adVarWChar, static_cast<LONG>(std::wcslen(companyName) + 1),
                      _variant_t(companyName));
    }
    if (two) {
      // The display name starts with the first token and has the second
      // after a blank.
      for (const std::wstring* pattern : {&a, &b, &b, &a}) AppendPattern(command, *pattern);
      AppendPattern(command, first + L"% " + b);
    } else {
      for (int i = 0; i < 5; ++i) AppendPattern(command, a);
    }
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    for (; rows && !rows->GetEndOfFile(); rows->MoveNext()) {
      ADLMap* row = NewRowMap(name, out);
      if (row == nullptr) break;
      const ado::FieldsPtr fields = rows->GetFields();
      int column = 1;
      for (const char* columnName : kAddressColumns) {
        PutText(*row, columnName, fields->GetItem(_variant_t(static_cast<INT>(column++))));
      }
    }
    closeRecordSet(rows);
    return true;
  });
}

bool UserStore::GetPINsLookup(const wchar_t* search, std::list<ADLMap*>& out) {
  const char* name = "PMDatabaseSQLImp::GetPINsLookup";
  std::wstring first;
  std::wstring second;
  if (!SearchTokens(name, search, &first, &second)) return false;
  const bool two = !second.empty();
  const std::wstring sql = PinsLookupSql(two);
  return RunOperation(name, sql.c_str(), false, [&](ado::_CommandPtr& command) {
    command->PutCommandTimeout(kLookupTimeoutSeconds);
    AppendParameter(command, ado::adInteger, 4, _variant_t(static_cast<INT>(serverConfigId_)));
    AppendPattern(command, L"%" + first + L"%");
    if (two) AppendPattern(command, second + L"%");
    ado::_RecordsetPtr rows;
    core_.executeQuery(name, rows, command);
    for (; rows && !rows->GetEndOfFile(); rows->MoveNext()) {
      ADLMap* row = NewRowMap(name, out);
      if (row == nullptr) break;
      const ado::FieldsPtr fields = rows->GetFields();
      const ado::FieldPtr displayName = fields->GetItem(_variant_t(0));
      PutText(*row, "DisplayName", displayName);
      PutText(*row, "PIN", fields->GetItem(_variant_t(1)));
      // FirstName and LastName split the display name at its first blank,
      // LastName keeping the blank, so that together they give it back.
      const std::wstring whole =
          displayName->GetActualSize() > 0 ? VariantWide(displayName->GetValue()) : std::wstring();
      const std::size_t blank = whole.find(L' ');
      (*row)["FirstName"] = blank == std::wstring::npos ? std::wstring(L" ") : whole.substr(0, blank);
      (*row)["LastName"] = blank == std::wstring::npos ? whole : whole.substr(blank);
    }
    closeRecordSet(rows);
    return true;
  });
}
