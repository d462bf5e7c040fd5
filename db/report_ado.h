// The ADO work the database reports (ms_sql.h, report_environment_db.h)
// share: making an object, logged when it cannot be made, and reading a
// result's column as text or as a number, with the value a report prints
// when the column is NULL or empty.
//
// Internal to the reports. What the ADO objects raise (a column that does
// not exist, a value that is no number) is passed on, for the report's own
// edge to log. Thread safety: the recordset belongs to the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ado/ado.h"

namespace report_ado {

// Makes `object` of class `clsid` (the ADO classes registered first); when
// it cannot be made, logs event 0xAFFF61A9 at level 2 with `operation` and
// the HRESULT and returns false.
bool Create(ado::_ConnectionPtr& object, const wchar_t* operation);
bool Create(ado::_CommandPtr& object, const wchar_t* operation);
bool Create(ado::_RecordsetPtr& object, const wchar_t* operation);

// The column's text, at most `maxChars` characters; "" when its value is
// NULL or empty.
std::wstring Text(ado::Fields* fields, long column, std::size_t maxChars);
// The column as an integer; `absent` when it is NULL.
std::int32_t Integer(ado::Fields* fields, long column, std::int32_t absent);
// The leading number of the column's text, as _wtoi reads it; `absent` when
// the text is empty.
std::int32_t LeadingNumber(ado::Fields* fields, long column, std::int32_t absent);

}  // namespace report_ado
