// The searches a person types: the address book (MbAddressLookup) by name,
// e-mail or user name prefix, and the server's users by display name with
// their PINs. Each row goes to the caller as an ADLMap of its non-empty
// columns; the caller owns the maps. Letters match as the database compares
// them; a "%" or "_" typed in a token acts as a wildcard.
//
// A search is typed by a person and waited for: its rows are read with the
// recordset's Field objects taken once (they follow the current row), and
// each map is filled in the order of its keys.
#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <list>
#include <new>
#include <string>
#include <string_view>
#include <utility>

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

// The field's text; empty for NULL and for an empty value.
std::wstring FieldText(const ado::FieldPtr& field) {
  if (field->GetActualSize() <= 0) return std::wstring();
  return VariantWide(field->GetValue());
}

// The address-book columns by name, each with its place among the
// selected columns (after the Id): filling a map in this order puts each
// entry at the end of the map.
struct AddressColumn {
  const char* name;
  INT select;
};
constexpr std::size_t kAddressColumnCount = std::size(kAddressColumns);
const std::array<AddressColumn, kAddressColumnCount>& AddressColumnsByName() {
  static const std::array<AddressColumn, kAddressColumnCount> columns = [] {
    std::array<AddressColumn, kAddressColumnCount> sorted{};
    for (std::size_t i = 0; i < kAddressColumnCount; ++i) sorted[i] = {kAddressColumns[i], static_cast<INT>(i + 1)};
    std::sort(sorted.begin(), sorted.end(),
              [](const AddressColumn& a, const AddressColumn& b) { return std::strcmp(a.name, b.name) < 0; });
    return sorted;
  }();
  return columns;
}

// The search's statement for each company, token count and order.
const std::wstring& AddressLookupText(bool company, bool twoTokens, bool byFirstName) {
  static const std::array<std::wstring, 8> texts = [] {
    std::array<std::wstring, 8> made;
    for (int i = 0; i < 8; ++i) {
      made[static_cast<std::size_t>(i)] = AddressLookupSql((i & 4) != 0, (i & 2) != 0, (i & 1) != 0);
    }
    return made;
  }();
  return texts[(company ? 4u : 0u) | (twoTokens ? 2u : 0u) | (byFirstName ? 1u : 0u)];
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
  const std::wstring& sql = AddressLookupText(companyName != nullptr, two, byFirstName);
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
    const std::array<AddressColumn, kAddressColumnCount>& columns = AddressColumnsByName();
    std::array<ado::FieldPtr, kAddressColumnCount> fields;
    for (bool firstRow = true; rows && !rows->GetEndOfFile(); rows->MoveNext(), firstRow = false) {
      ADLMap* row = NewRowMap(name, out);
      if (row == nullptr) break;
      if (firstRow) {
        const ado::FieldsPtr all = rows->GetFields();
        for (std::size_t i = 0; i < kAddressColumnCount; ++i) fields[i] = all->GetItem(_variant_t(columns[i].select));
      }
      for (std::size_t i = 0; i < kAddressColumnCount; ++i) {
        std::wstring text = FieldText(fields[i]);
        if (!text.empty()) row->emplace_hint(row->end(), columns[i].name, std::move(text));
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
      const std::wstring whole = FieldText(fields->GetItem(_variant_t(0)));
      if (!whole.empty()) (*row)["DisplayName"] = whole;
      std::wstring pin = FieldText(fields->GetItem(_variant_t(1)));
      if (!pin.empty()) (*row)["PIN"] = std::move(pin);
      // FirstName and LastName split the display name at its first blank,
      // LastName keeping the blank, so that together they give it back.
      const std::size_t blank = whole.find(L' ');
      (*row)["FirstName"] = blank == std::wstring::npos ? std::wstring(L" ") : whole.substr(0, blank);
      (*row)["LastName"] = blank == std::wstring::npos ? whole : whole.substr(blank);
    }
    closeRecordSet(rows);
    return true;
  });
}
