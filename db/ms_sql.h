// The file groups of a SQL Server configuration database and the files in
// each, read with the server's system procedure sp_helpfilegroup, for the
// database environment report (report_environment_db.h).
//
//   MsSql::FileGroups     "sp_helpfilegroup" without arguments: one row per
//                         group (groupname, groupid, filecount), kept by
//                         name (ordered by character code, case-sensitive).
//   MsSql::FilesInGroup   "sp_helpfilegroup" with the group's name: its
//                         second result lists the group's files
//                         (file_in_group, fileid, filename, size, maxsize,
//                         growth); each file with a logical and a physical
//                         name is appended as a FileGroupFile; true when
//                         the group's files were read.
//
// Sizes are the leading numbers of the server's texts ("1024 KB" is 1024);
// a maxsize of "UNLIMITED" is -1. Each statement has a command time-out of
// kReportCommandTimeoutSecs. Failures are logged (the connection's errors
// with event 0xAFFF61A8, anything else with 0xAFFF50B4) and what was read
// before them is kept; missing arguments go to the callback at level 1.
// Nothing throws.
//
// Thread safety: the ADO connection belongs to the calling thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/log.h"
#include "platform/ado/ado.h"

// The command time-out of every statement of the database reports: they run
// inside the pool's start, under its mutex, and must not hold it long.
inline constexpr LONG kReportCommandTimeoutSecs = 10;

namespace MsSql {

struct FileGroupFile {
  std::wstring groupName;
  std::wstring logicalName;
  std::int32_t fileId = 0;
  std::wstring fileName;  // without leading and trailing "\n\r\t\a\f\b "
  std::int32_t sizeKb = 0;
  std::int64_t maxSizeKb = 0;  // -1: unlimited
  std::int32_t growth = 0;
  std::wstring growthUnit;  // "%", the text after the growth's first blank, or ""
};

struct FileGroup {
  std::int32_t id = 0;
  std::int32_t fileCount = 0;
};

using FileGroupMap = std::map<std::wstring, FileGroup>;

FileGroupMap FileGroups(ado::_Connection* connection, ReportLogCallback callback);
bool FilesInGroup(ado::_Connection* connection, std::vector<FileGroupFile>& files,
                  const std::wstring& groupName, ReportLogCallback callback);

}  // namespace MsSql
