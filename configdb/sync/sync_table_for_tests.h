// The synchronisation tests' fixture (configdb/sync/sync_rows_for_tests.h)
// with the rows of a query as texts, for tests that compare a whole sync
// table with what it should hold: each row's columns as text joined by
// "|", NULL as "null", read on a connection of the test's own.
//
//   EXPECT_EQ(Rows(L"SELECT Id, MessageUID FROM MbMailSync ORDER BY Id"),
//             (std::vector<std::wstring>{L"1|a", L"2|null"}));
//
// Dates do not read back as one stable text: select them as numbers
// (extract(epoch FROM ModifyDate)::bigint). One test thread.
#pragma once

#include <string>
#include <vector>

#include "configdb/core/column_values.h"
#include "configdb/sync/sync_rows_for_tests.h"
#include "platform/ado/ado.h"

class SyncTableTest : public SyncRowsTest {
 protected:
  static std::vector<std::wstring> Rows(const std::wstring& sql) {
    ado::_ConnectionPtr connection = ado::MakeConnection();
    connection->Open(_bstr_t(database().ado_connection_string().c_str()), _bstr_t(L""), _bstr_t(L""), -1);
    ado::_RecordsetPtr rows = connection->Execute(_bstr_t(sql.c_str()), nullptr, -1);
    std::vector<std::wstring> found;
    for (; !rows->GetEndOfFile(); rows->MoveNext()) {
      std::wstring row;
      const ado::FieldsPtr fields = rows->GetFields();
      for (LONG i = 0; i < fields->GetCount(); ++i) {
        const _variant_t value = fields->GetItem(_variant_t(static_cast<INT>(i)))->GetValue();
        if (i > 0) row += L"|";
        row += value.vt == VT_NULL ? L"null" : VariantWide(value);
      }
      found.push_back(row);
    }
    connection->Close();
    return found;
  }
};
