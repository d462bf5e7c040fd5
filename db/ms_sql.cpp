/*
 * Runs the server procedure sp_helpfilegroup over a caller's ADO connection to read file groups
 * and the files in one group. Both functions point a command at the procedure the same way and
 * read the returned rows with the report_ado field helpers. A null connection or empty group name
 * goes to the callback before any COM work is done. Errors raised while reading are caught and
 * logged, and whatever was gathered before them is returned.
 */
#include "db/ms_sql.h"

#include <cwchar>

#include "db/ado_error.h"
#include "db/report_ado.h"
#include "diagnostics/environment_support.h"
#include "foundation/string_util.h"

namespace MsSql {
namespace {

constexpr unsigned kEventReportException = 0xAFFF50B4u;  // message 20660
constexpr wchar_t kProcedure[] = L"sp_helpfilegroup";
// Names and file names read from the rows are capped at this many characters.
constexpr std::size_t kNameChars = 260;

// The leading number of a text, in 64 bits, as _wtoi64 reads it.
std::int64_t LeadingNumber64(const std::wstring& text) {
  // wcstoll reads optional blanks, a sign and digits, then stops: "1024 KB" gives 1024, a text
  // without leading digits gives 0, and an out-of-range number saturates.
  return static_cast<std::int64_t>(std::wcstoll(text.c_str(), nullptr, 10));
}

// Points `command` at the procedure on `connection`.
void ForProcedure(ado::_Command* command, ado::_Connection* connection) {
  // Both functions share this setup and differ only in whether a group name parameter is appended.
  command->PutRefActiveConnection(connection);
  command->PutCommandText(_bstr_t(kProcedure));
  command->PutCommandType(ado::adCmdStoredProc);
  command->PutCommandTimeout(kReportCommandTimeoutSecs);
}

}  // namespace

FileGroupMap FileGroups(ado::_Connection* connection, ReportLogCallback callback) {
  FileGroupMap groups;
  // This check comes first, so no COM object is created for a null connection.
  if (connection == nullptr) {
    ReportLine(callback, 1, "MsSql::FileGroups", __LINE__, L" Connection not established ");
    return groups;
  }
  try {
    ado::_RecordsetPtr rows;
    ado::_CommandPtr command;
    if (!report_ado::Create(rows, L"MsSql::FileGroups") || !report_ado::Create(command, L"MsSql::FileGroups")) {
      return groups;
    }
    ForProcedure(command, connection);
    rows->Open(_variant_t(static_cast<IDispatch*>(command.GetInterfacePtr())), vtMissing,
               ado::adOpenForwardOnly, ado::adLockReadOnly, ado::adCmdStoredProc);
    // A recordset that did not open is treated as no groups.
    if (rows->GetState() != ado::adStateOpen) return groups;
    ado::FieldsPtr fields = rows->GetFields();
    while (!rows->GetEndOfFile()) {
      const std::wstring name = report_ado::Text(fields, 0, kNameChars);
      if (!name.empty()) {
        // Rows are keyed by name, so a repeated name keeps the last row's id and file count. Rows
        // with an empty name are skipped.
        FileGroup& group = groups[name];
        group.id = report_ado::Integer(fields, 1, 0);
        group.fileCount = report_ado::Integer(fields, 2, 0);
      }
      rows->MoveNext();
    }
    // Close is reached only on the normal path; after an exception the smart pointers release the
    // objects.
    rows->Close();
  } catch (const _com_error& e) {
    wLogConnectionErrors(connection, 2, kEventDbComError, e, L"MsSql::FileGroups", kProcedure);
  } catch (...) {
    wLogDBError(2, kEventReportException, 0, L"MsSql::FileGroups", nullptr);
  }
  return groups;
}

bool FilesInGroup(ado::_Connection* connection, std::vector<FileGroupFile>& files,
                  const std::wstring& groupName, ReportLogCallback callback) {
  // The name is checked before the connection, so an empty name is reported even when the
  // connection is null.
  if (groupName.empty()) {
    ReportLine(callback, 1, "MsSql::FilesInGroup", __LINE__, L" Name of file group is empty ");
    return false;
  }
  if (connection == nullptr) {
    ReportLine(callback, 1, "MsSql::FilesInGroup", __LINE__, L" Connection not established for %s",
               groupName.c_str());
    return false;
  }
  try {
    ado::RegisterAdoClasses();
    ado::_CommandPtr command;
    if (FAILED(command.CreateInstance(ado::CLSID_Command))) {
      ReportLine(callback, 1, "MsSql::FilesInGroup", __LINE__,
                 L"Initialize the command object to get result from File group %s", groupName.c_str());
      return false;
    }
    ForProcedure(command, connection);
    // The unnamed input parameter's size is the name's length in wide characters.
    command->GetParameters()->Append(command->CreateParameter(
        _bstr_t(L""), ado::adVarWChar, ado::adParamInput, static_cast<LONG>(groupName.size()),
        _variant_t(groupName.c_str())));
    ado::_RecordsetPtr rows = command->Execute(nullptr);
    // The first result describes the group, the second lists its files.
    if (rows != nullptr) rows = rows->NextRecordset(nullptr);
    if (rows != nullptr && rows->GetState() == ado::adStateOpen) {
      ado::FieldsPtr fields = rows->GetFields();
      for (; !rows->GetEndOfFile(); rows->MoveNext()) {
        FileGroupFile file;
        file.logicalName = report_ado::Text(fields, 0, kNameChars);
        // Rows that lack a logical or a physical name are skipped, so files receives fewer entries
        // than the rows returned.
        if (file.logicalName.empty()) continue;
        file.fileId = report_ado::Integer(fields, 1, 0);
        file.fileName = TrimWideString(report_ado::Text(fields, 2, kNameChars), L"\n\r\t\a\f\b ");
        if (file.fileName.empty()) continue;
        file.groupName = groupName;
        file.sizeKb = report_ado::LeadingNumber(fields, 3, 0);
        const std::wstring maxSize = report_ado::Text(fields, 4, 127);
        file.maxSizeKb = maxSize == L"UNLIMITED" ? -1 : LeadingNumber64(maxSize);
        const std::wstring growth = report_ado::Text(fields, 5, 127);
        file.growth = WideTextToInt(growth);
        // "10%" gives growth 10 and unit "%". "1024 KB" gives " KB", starting at the blank itself.
        // A text without '%' or a blank leaves the unit empty.
        if (growth.find(L'%') != std::wstring::npos) {
          file.growthUnit = L"%";
        } else if (const std::size_t blank = growth.find(L' '); blank != std::wstring::npos) {
          file.growthUnit = growth.substr(blank);
        }
        files.push_back(std::move(file));
      }
    }
  } catch (const _com_error& e) {
    wLogConnectionErrors(connection, 2, kEventDbComError, e, L"MsSql::FilesInGroup", kProcedure);
    // Files appended before the error stay in the caller's vector even though false is returned.
    return false;
  } catch (...) {
    wLogDBError(2, kEventReportException, 0, L"MsSql::FilesInGroup", nullptr);
    return false;
  }
  // True is returned even when the second result is missing or closed, in which case no files are
  // added.
  return true;
}

}  // namespace MsSql
