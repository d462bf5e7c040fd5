// Our side of the record benchmarks: one create, read, update and delete
// of a RecordTest row through ODBCRecord, its connections borrowed from the
// process-wide pool (record_bench and soci_bench put it beside their
// peers); each step answers -1 or false on failure. CrudCycle times one
// cycle of any side with those four steps, step by step. One thread at a
// time per object.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>

#include "bench/measure.h"
#include "db/odbc_record.h"
#include "foundation/zev_string.h"

namespace bench {

struct RecordSide {
  ODBCDatabase* database;
  long long Create(int i) {
    ODBCRecord record(database);
    record.SetTableName(L"RecordTest");
    record.AddValueString(L"Name", L"bench row");
    record.AddValueInt(L"Count", i);
    zev::ZEVString id;
    if (!record.DoCreateRecord() || !record.GetIdentifier(id)) return -1;
    return std::wcstoll(id.GetWide(), nullptr, 10);
  }
  int Read(int id) {
    ODBCRecord record(database);
    std::wstring name;
    std::int32_t count = -1;
    record.SetTableName(L"RecordTest");
    record.AddOutputString(L"Name", &name);
    record.AddOutputInt(L"Count", &count);
    record.AddWhereInt(L"Id", id, ODBCRecord::kAnd, ODBCRecord::kEqual);
    bool found = false;
    return record.GetFirstValue(&found) && found ? count : -1;
  }
  bool Update(int id, int value) {
    ODBCRecord record(database);
    record.SetTableName(L"RecordTest");
    record.AddValueInt(L"Count", value);
    record.AddWhereInt(L"Id", id, ODBCRecord::kAnd, ODBCRecord::kEqual);
    std::int32_t rows = 0;
    return record.DoSetValue(false, &rows) && rows == 1;
  }
  bool Delete(int id) {
    ODBCRecord record(database);
    record.SetTableName(L"RecordTest");
    record.AddWhereInt(L"Id", id, ODBCRecord::kAnd, ODBCRecord::kEqual);
    std::int32_t rows = 0;
    return record.DeleteRecord(false, &rows) && rows == 1;
  }
};

// The costs of the four steps of a run of cycles.
struct CrudSteps {
  Cost create, read, update, remove;
  Cost Total() const {
    Cost total = create;
    total += read;
    total += update;
    total += remove;
    return total;
  }
};

// One CRUD cycle of `side` (Create(i) giving the new id, Read(id) the count
// written, Update(id, count), Delete(id)), each step timed on its own;
// false when a step gave a wrong answer.
template <typename Side>
bool CrudCycle(Side& side, int i, CrudSteps* steps) {
  long long id = -1;
  steps->create += Measure([&] { id = side.Create(i); });
  if (id <= 0) return false;
  bool readOk = false, updateOk = false, deleteOk = false;
  steps->read += Measure([&] { readOk = side.Read(static_cast<int>(id)) == i; });
  steps->update += Measure([&] { updateOk = side.Update(static_cast<int>(id), i + 1); });
  steps->remove += Measure([&] { deleteOk = side.Delete(static_cast<int>(id)); });
  return readOk && updateOk && deleteOk;
}

}  // namespace bench
