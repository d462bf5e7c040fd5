// The texts of configdb/users/user_setters.cpp and of its rows
// (configdb/users/column_setters.cpp), for the test that runs every SQL
// text against the test schema (configdb/sql_texts_test.cpp).
#include <string>
#include <vector>

#include "configdb/core/column_values.h"
#include "configdb/sql_texts_for_tests.h"
#include "configdb/users/column_setters.h"
#include "configdb/users/user_setter_sql.h"
#include "platform/crt/printf.h"

namespace {

using namespace sql_texts;

std::wstring Formatted(const wchar_t* format, int first, int second) {
  wchar_t text[512] = {};
  crt::snwprintf(text, 511, format, first, second);
  return text;
}

// A value of the row's kind, as the setter binds it.
SqlParameter Value(SetterValue value) {
  switch (value) {
    case SetterValue::kNarrowText:
    case SetterValue::kLanguage:
      return Text("enUS");
    case SetterValue::kWideText:
      return Wide(L"Book");
    case SetterValue::kBytes:
      return {ado::adVarBinary, BytesVariant("\x01\x02", 2)};
    default:  // kTime
      return Date();
  }
}

const SqlTextList kColumnSetterTexts("column_setters", [] {
  std::vector<SqlText> texts;
  for (const ColumnSetter* setter : column_setters::All()) {
    if (setter->Inline()) {
      texts.push_back({Formatted(setter->sql, 1, 70), {}});
      continue;
    }
    texts.push_back({setter->sql, {Value(setter->value), Int(70)}});
    if (setter->nullSql != nullptr) texts.push_back({setter->nullSql, {Int(70)}});
  }
  return texts;
});

const SqlTextList kUserSetterTexts("user_setters", [] {
  return std::vector<SqlText>{
      {kSelectActivationTime, {Int(70)}},
      {Formatted(kSetITPolicy2Id, 5, 70), {}},
      {Formatted(kRemovePeerToPeerKey, 70, 0), {}},
      {kPromotePendingServerConfigId, {Int(70), Int(7)}},
      {kPromotePendingRoutingInfo, {Int(70), Int(7)}},
  };
});

}  // namespace
