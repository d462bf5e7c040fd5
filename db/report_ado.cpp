/*
 * Makes the ADO objects the database reports need, logging any that cannot be made, and reads one
 * column of the current row by its zero-based position as text or as an integer. Every reader
 * fetches its field through Column, and nothing the ADO calls raise is caught here, so a bad
 * column or value reaches the calling report.
 */
#include "db/report_ado.h"

#include "diagnostics/log.h"
#include "diagnostics/message_table.h"
#include "foundation/string_util.h"

namespace report_ado {
namespace {

constexpr unsigned kEventCreateFailed = 0xAFFF61A9u;  // message 25001

template <typename Pointer>
bool Make(Pointer& object, REFCLSID clsid, const wchar_t* operation) {
  // Registration runs before CreateInstance on every call, so no object is made before the ADO
  // classes are registered.
  ado::RegisterAdoClasses();
  const HRESULT hr = object.CreateInstance(clsid);
  if (SUCCEEDED(hr)) return true;
  LogEventW(2, kEventCreateFailed, LoadResStringW(kEventCreateFailed), operation, static_cast<int>(hr));
  return false;
}

ado::FieldPtr Column(ado::Fields* fields, long column) {
  return fields->GetItem(_variant_t(static_cast<INT>(column)));
}

}  // namespace

bool Create(ado::_ConnectionPtr& object, const wchar_t* operation) {
  return Make(object, ado::CLSID_Connection, operation);
}
bool Create(ado::_CommandPtr& object, const wchar_t* operation) { return Make(object, ado::CLSID_Command, operation); }
bool Create(ado::_RecordsetPtr& object, const wchar_t* operation) {
  return Make(object, ado::CLSID_Recordset, operation);
}

std::wstring Text(ado::Fields* fields, long column, std::size_t maxChars) {
  ado::FieldPtr field = Column(fields, column);
  // A zero or negative actual size, as for NULL or empty, gives "" without the value being read.
  if (field->GetActualSize() <= 0) return {};
  const _bstr_t value(field->GetValue());
  const wchar_t* text = value;
  std::wstring result = text != nullptr ? text : L"";
  if (result.size() > maxChars) result.resize(maxChars);
  return result;
}

std::int32_t Integer(ado::Fields* fields, long column, std::int32_t absent) {
  const _variant_t value = Column(fields, column)->GetValue();
  // Any other variant type is converted by _variant_t, which raises _com_error when it cannot
  // convert.
  if (value.vt == VT_NULL || value.vt == VT_EMPTY) return absent;
  return static_cast<INT>(value);
}

std::int32_t LeadingNumber(ado::Fields* fields, long column, std::int32_t absent) {
  const std::wstring text = Text(fields, column, 127);
  return text.empty() ? absent : WideTextToInt(text);
}

}  // namespace report_ado
