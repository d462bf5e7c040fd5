/*
 * Logs the database environment: the connection's provider properties, the schema version row and,
 * for the extended report, the file groups, the server and database state read through a separate
 * connection on the master database, and the mirroring state. ReportDatabaseEnvironment runs these
 * in that order, and InstallDatabaseEnvironmentReport has the pool run it after it connects. Each
 * report catches COM and other exceptions itself and logs them, so one failing query does not stop
 * the parts after it. Database names enter statements only through DatabaseLiteral.
 */
#include "db/report_environment_db.h"

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "db/ado_error.h"
#include "db/connection_holder.h"
#include "db/connection_pool.h"
#include "db/db_config.h"
#include "db/report_ado.h"
#include "db/tsql.h"
#include "diagnostics/message_table.h"
#include "foundation/string_util.h"
#include "platform/ado/connection_string.h"
#include "platform/win32/time.h"

namespace {

constexpr unsigned kEventOtherException = 0xAFFF61AAu;     // message 25002
constexpr unsigned kEventReportException = 0xAFFF50B4u;    // message 20660
constexpr unsigned kEventSchemaVersion = 0x6FFF88CBu;      // message 35019
constexpr unsigned kEventSchemaVersionUndated = 0x6FFF88CCu;  // message 35020
// The COM errors ReportDBSchemaVersion treats apart: this one as the missing ServerDBVersion
// table, the next only when its text names DisplayVersion.
constexpr HRESULT kNoTable = static_cast<HRESULT>(0x80040E37u);
constexpr HRESULT kErrorsInCommand = static_cast<HRESULT>(0x80040E14u);

// Newest row first; only the first row is read.
constexpr wchar_t kSchemaVersionSql[] =
    L"SELECT CurrentVersion, BuildDateTime, DisplayVersion FROM ServerDBVersion ORDER BY "
    L"CreateDateTime DESC";

// The longest name of a SQL Server database: anything longer is not one,
// and cannot be looked up.
constexpr std::size_t kLongestDatabaseName = 128;

// The provider properties the report shows, in no particular order (the
// connection's own order is kept).
constexpr std::wstring_view kReportedProperties[] = {
    L"DBMS Name",        L"DBMS Version",     L"Extended Properties",
    L"Provider Friendly Name", L"Provider Name", L"OLE DB Version",
    L"Provider Version", L"Data Source Name", L"Failover Partner",
};

// Exact, case-sensitive comparison against each listed name.
bool IsReported(const std::wstring& name) {
  for (std::wstring_view reported : kReportedProperties) {
    if (name == reported) return true;
  }
  return false;
}

// Only ASCII capitals are lowered: 'A' (65) becomes 'a' (97), anything else is kept.
std::wstring Lowered(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  }
  return text;
}

// The error of a schema without the DisplayVersion column, in the words of
// either server: 'DisplayVersion' (SQL Server) or "displayversion"
// (PostgreSQL).
bool NamesDisplayVersion(const _com_error& error) {
  const _bstr_t description = error.Description();
  const wchar_t* text = description;
  // An error without a description cannot name the column.
  if (text == nullptr) return false;
  const std::wstring lowered = Lowered(text);
  return lowered.find(L"'displayversion'") != std::wstring::npos ||
         lowered.find(L"\"displayversion\"") != std::wstring::npos;
}

// The name as a literal of a statement (quotes doubled); false for a name
// no database has. Every statement that holds a name of that length stays
// within the 511 characters the report sizes its statements to.
bool DatabaseLiteral(const std::wstring& name, std::wstring* literal) {
  // An empty name passes, having fewer than 128 characters.
  if (name.size() > kLongestDatabaseName) return false;
  *literal = DoubleSingleQuotes(name);
  return true;
}

// Opens `sql` as text on `connection` into `rows` with a forward-only, read-only cursor and hands
// `rows` back; a failing Open raises _com_error.
ado::_RecordsetPtr OpenText(ado::_Recordset* rows, ado::_Connection* connection, const std::wstring& sql) {
  rows->Open(_variant_t(sql.c_str()), _variant_t(static_cast<IDispatch*>(connection)), ado::adOpenForwardOnly,
             ado::adLockReadOnly, ado::adCmdText);
  return rows;
}

}  // namespace

ReportEnvironmentDB::ReportEnvironmentDB() = default;
ReportEnvironmentDB::~ReportEnvironmentDB() = default;

void ReportEnvironmentDB::ReportDBProperties() {
  constexpr const wchar_t* kOperation = L"ReportEnvironmentDB::ReportDBProperties";
  try {
    ConnectionHolder holder;
    if (holder.get() == nullptr) return;
    ado::_ConnectionPtr connection = holder->GetConnection();
    if (connection == nullptr) return;
    // Read once before the loop; it decides whether the data source name is reported.
    const bool db2 = DbConfig::Instance()->IsDB2();
    ado::PropertiesPtr properties = connection->GetProperties();
    std::wstring gathered;
    for (LONG i = 0; i < properties->GetCount(); ++i) {
      ado::PropertyPtr property = properties->GetItem(_variant_t(static_cast<INT>(i)));
      const _bstr_t nameText = property->GetName();
      const wchar_t* nameChars = nameText;
      const std::wstring name = nameChars != nullptr ? nameChars : L"";
      // Unlisted properties are skipped, so the line keeps the connection's order among the
      // reported ones.
      if (!IsReported(name)) continue;
      const _bstr_t valueText(property->GetValue());
      const wchar_t* value = valueText;
      const std::wstring shown = value != nullptr ? value : L"";
      // The connection string gets a line of its own, with its password suppressed.
      if (name == L"Extended Properties") {
        LogMessageW(3, L"[ENV] [DB] Connection String = %s",
                    ConnectionItem::SuppressPassword(shown).c_str());
      } else if (name == L"Data Source Name") {
        // Only under DB2 configuration, and by assignment: the name replaces what has been
        // gathered so far instead of being appended.
        if (db2) gathered = L"Server Database Name = " + shown;
      } else {
        // Properties are joined with ";  ", as in "A = 1;  B = 2".
        if (!gathered.empty()) gathered += L";  ";
        gathered += name + L" = " + shown;
      }
    }
    // Written even when nothing was gathered.
    LogMessageW(3, L"[ENV] [DB] %s", gathered.c_str());
  } catch (const _com_error& e) {
    wLogComError(2, kEventDbComError, e, kOperation, L"GetProperties()");
  } catch (...) {
    wLogDBError(2, kEventOtherException, 0, kOperation, nullptr);
  }
}

void ReportEnvironmentDB::ReportDBSchemaVersion() {
  constexpr const wchar_t* kOperation = L"ReportEnvironmentDB::ReportDBSchemaVersion";
  // Declared outside the try so the catch can hand the command to the recordset error log.
  ado::_CommandPtr command;
  try {
    // A command that cannot be made has already been logged by Create.
    if (!report_ado::Create(command, kOperation)) return;
    ConnectionHolder holder;
    if (holder.get() == nullptr || holder->GetConnection() == nullptr) return;
    command->PutRefActiveConnection(holder->GetConnection());
    command->PutCommandText(_bstr_t(kSchemaVersionSql));
    command->PutCommandType(ado::adCmdText);
    command->PutCommandTimeout(kReportCommandTimeoutSecs);
    ado::_RecordsetPtr rows = command->Execute(nullptr);
    // No open recordset or no row: nothing is logged.
    if (rows == nullptr || rows->GetState() != ado::adStateOpen || rows->GetEndOfFile()) return;
    ado::FieldsPtr fields = rows->GetFields();
    // Columns by position in the SELECT list: 0 is CurrentVersion and 2 DisplayVersion, each cut
    // to 127 characters.
    const std::wstring current = report_ado::Text(fields, 0, 127);
    const std::wstring display = report_ado::Text(fields, 2, 127);
    // A row without a build date has none: it is not the date 0, which
    // would read as 30 December 1899.
    SYSTEMTIME built{};
    bool dated = false;
    ado::FieldPtr date = fields->GetItem(_variant_t(static_cast<INT>(1)));
    // A NULL or empty build date keeps dated false, as does a value VariantTimeToSystemTime cannot
    // convert; the undated event then carries only CurrentVersion.
    if (date->GetActualSize() >= 1) {
      const _variant_t value = date->GetValue();
      dated = VariantTimeToSystemTime(static_cast<double>(value), &built) != 0;
    }
    if (dated) {
      LogEventW(3, kEventSchemaVersion, LoadResStringW(kEventSchemaVersion), display.c_str(), current.c_str(),
                static_cast<int>(built.wYear), static_cast<int>(built.wMonth), static_cast<int>(built.wDay));
    } else {
      LogEventW(3, kEventSchemaVersionUndated, LoadResStringW(kEventSchemaVersionUndated), current.c_str());
    }
  } catch (const _com_error& e) {
    // A missing table is only noted at level 6, a schema without DisplayVersion is passed over
    // silently, and any other error is logged with the statement.
    if (e.Error() == kNoTable) {
      LogMessageW(6, L"%s: ServerDBVersion doesn't exist", kOperation);
    } else if (e.Error() == kErrorsInCommand && NamesDisplayVersion(e)) {
      // A schema from before DisplayVersion: nothing to report.
    } else {
      wLogRecordsetComError(2, kEventDbComError, e, kOperation, kSchemaVersionSql, command);
    }
  } catch (...) {
    wLogDBError(2, kEventOtherException, 0, kOperation, nullptr);
  }
}

void ReportEnvironmentDB::ReportSrvDbStateInfo(const wchar_t* connectionString, const wchar_t* serverName,
                                               int port, ReportLogCallback callback) {
  constexpr const wchar_t* kOperation = L"ReportEnvironmentDB::ReportSrvDbStateInfo";
  constexpr char kNarrowOperation[] = "ReportEnvironmentDB::ReportSrvDbStateInfo";
  // Without a connection string nothing is reported or logged.
  if (connectionString == nullptr || connectionString[0] == 0) return;
  const std::wstring reached = serverName != nullptr ? serverName : L"";

  std::wstring database;
  std::wstring server;
  int serverPort = -1;
  // When the string cannot be parsed, the database name is empty and an empty server is compared
  // with the one reached.
  if (!tsql::GetServerAndDatabase(connectionString, &database, &server, &serverPort)) {
    database.clear();
    server.clear();
  }
  std::wstring literal;
  // The configured name is checked before any connection is made.
  if (!DatabaseLiteral(database, &literal)) {
    ReportLine(callback, 2, kNarrowOperation, __LINE__,
               L"Database name of %d characters refused: no database has such a name",
               static_cast<int>(database.size()));
    return;
  }
  // The string may hold a password: the copies are wiped when they go.
  std::wstring master = tsql::SetMasterDbName(connectionString, callback);
  // Master now holds a connection string and may hold a password.
  const ado::WipeOnExit wipeMaster(master);
  // Servers compare case-insensitively through ToLower1252; a different server or port points the
  // master string at the server and port the primary connection reached, and the old text is wiped
  // before it is replaced.
  if (tsql::ToLower1252(server) != tsql::ToLower1252(reached) || serverPort != port) {
    std::wstring pointed = tsql::SetServerName(master, reached, port, callback);
    ado::WipeText(master);
    master = std::move(pointed);
  }

  ado::_ConnectionPtr connection;
  ado::_RecordsetPtr rows;
  std::wstring sql;
  try {
    // Either failed creation ends the report; Create has already logged it.
    if (!report_ado::Create(connection, kOperation) || !report_ado::Create(rows, kOperation)) return;
    connection->PutConnectionTimeout(kReportCommandTimeoutSecs);
    connection->PutCommandTimeout(kReportCommandTimeoutSecs);
    // User and password are passed empty, so any credentials come from the connection string.
    connection->Open(_bstr_t(master.c_str()), _bstr_t(L""), _bstr_t(L""));

    // The database's own row: its name as the server spells it, its
    // compatibility level and its creation date.
    sql = L" SELECT name, cmptlevel, CAST(crdate AS sysname) AS dt FROM master..sysdatabases WHERE "
          L"UPPER(name) = UPPER('" + literal + L"') ";
    // The query just built matches the name case-insensitively through UPPER on both sides, with
    // quotes doubled in the literal; its row gives the server's spelling, the compatibility level
    // and the creation date.
    std::wstring name;
    int compatibility = 80;
    std::wstring created;
    bool found = false;
    // A failing first query does not end the report: it falls back below.
    try {
      OpenText(rows, connection, sql);
      if (rows->GetState() == ado::adStateOpen && !rows->GetEndOfFile()) {
        ado::FieldsPtr fields = rows->GetFields();
        name = report_ado::Text(fields, 0, 255);
        compatibility = report_ado::Integer(fields, 1, 80);
        created = report_ado::Text(fields, 2, 63);
        found = !name.empty();
      }
    } catch (const _com_error&) {
      found = false;
    }
    // Closed before the same recordset is opened for the next query.
    if (rows->GetState() == ado::adStateOpen) rows->Close();
    // With no row, or a row with an empty name, the configured name and compatibility 80 are used.
    if (!found) {
      ReportLine(callback, 2, kNarrowOperation, __LINE__, L"Cannot read database name [%s] from system tables ",
                 database.c_str());
      name = database;
      compatibility = 80;
    } else if (!DatabaseLiteral(name, &literal)) {
      return;
    }

    struct Property {
      int kind;  // 1 SERVERPROPERTY, 2 DATABASEPROPERTY, 3 DATABASEPROPERTYEX
      const wchar_t* name;
    };
    static constexpr Property kProperties[] = {
        {1, L"ComputerNamePhysicalNetBIOS"}, {1, L"Edition"}, {1, L"ProductVersion"},
        {1, L"ProductLevel"}, {1, L"Collation"}, {2, L"IsInRecovery"}, {2, L"IsNotRecovered"},
        {3, L"IsAutoShrink"}, {3, L"Recovery"}, {3, L"Status"}, {3, L"Collation"},
    };
    // One SELECT of twelve columns: @@SERVERNAME first, then column i + 1 for kProperties[i]. For
    // {2, IsInRecovery} and database D it adds ", cast(DATABASEPROPERTY('D', 'IsInRecovery') as
    // sysname)".
    sql = L" SELECT cast(@@SERVERNAME as sysname) ";
    for (const Property& property : kProperties) {
      if (property.kind == 1) {
        sql += std::wstring(L", cast(SERVERPROPERTY('") + property.name + L"') as sysname)";
      } else {
        sql += std::wstring(L", cast(") + (property.kind == 2 ? L"DATABASEPROPERTY" : L"DATABASEPROPERTYEX") +
               L"('" + literal + L"', '" + property.name + L"') as sysname)";
      }
    }
    // Outside the inner try, so a failure here goes to the outer catch, which logs this statement.
    OpenText(rows, connection, sql);
    std::wstring texts[12];
    // -1 stands for no row read; a flag shows only when its column's leading number is exactly 1.
    int recovering = -1, notRecovered = -1, shrinking = -1;
    if (rows->GetState() == ado::adStateOpen && !rows->GetEndOfFile()) {
      ado::FieldsPtr fields = rows->GetFields();
      // The texts stay empty when the query gave no row.
      for (int column = 0; column < 12; ++column) texts[column] = report_ado::Text(fields, column, 127);
      recovering = report_ado::LeadingNumber(fields, 6, -1);
      notRecovered = report_ado::LeadingNumber(fields, 7, -1);
      shrinking = report_ado::LeadingNumber(fields, 8, -1);
    }
    if (rows->GetState() == ado::adStateOpen) rows->Close();

    LogMessageW(3,
                L"[ENV] [SRV: %s] Comp. Name: %s, Edition: %s, Product Version: %s, Service Pack: (%s)  Srv "
                L"Collation: %s ",
                texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(), texts[4].c_str(),
                texts[5].c_str());
    LogMessageW(3, L"[ENV] [DB: %s] %s%s%s, Status: %s, Recovery Model:%s, Cmpt.level:%d Collation: %s Created:%s",
                name.c_str(), recovering == 1 ? L" Is recovering" : L"",
                notRecovered == 1 ? L" Failed to recover" : L"", shrinking == 1 ? L" Automatically shrinking" : L"",
                texts[10].c_str(), texts[9].c_str(), compatibility, texts[11].c_str(), created.c_str());

    // Mirroring came with version 9, service pack 2.
    const int major = WideTextToInt(texts[3]);
    // ProductVersion "9.00.3042.00" gives major 9 and ProductLevel "SP2", read from its third
    // character, gives 2, so mirroring is reported when the compatibility level is at least 90; a
    // level shorter than three characters counts as service pack 0.
    const int servicePack = texts[4].size() < 3 ? 0 : WideTextToInt(texts[4].substr(2));
    if (compatibility > 89 && (major > 9 || (major == 9 && servicePack > 1))) {
      ReportMirrorInfo(connection, name.c_str(), callback);
    }
    connection->Close();
  } catch (const _com_error& e) {
    // `sql` holds the last statement tried, so the log names the query that failed.
    wLogConnectionErrors(connection, 2, kEventDbComError, e, kOperation, sql.c_str());
  } catch (...) {
    wLogDBError(2, kEventReportException, 0, kOperation, nullptr);
  }
}

void ReportEnvironmentDB::ReportMirrorInfo(ado::_Connection* connection, const wchar_t* databaseName,
                                           ReportLogCallback callback) {
  constexpr const wchar_t* kOperation = L"ReportEnvironmentDB::ReportMirrorInfo";
  constexpr char kNarrowOperation[] = "ReportEnvironmentDB::ReportMirrorInfo";
  const std::wstring name = databaseName != nullptr ? databaseName : L"";
  // A null connection or, below, an empty name is reported at level 1 and nothing is queried.
  if (connection == nullptr) {
    ReportLine(callback, 1, kNarrowOperation, __LINE__, L"Connection to database [%s] not established", name.c_str());
    return;
  }
  if (name.empty()) {
    ReportLine(callback, 1, kNarrowOperation, __LINE__, L"Database name is empty");
    return;
  }
  std::wstring literal;
  if (!DatabaseLiteral(name, &literal)) {
    ReportLine(callback, 2, kNarrowOperation, __LINE__,
               L"Database name of %d characters refused: no database has such a name",
               static_cast<int>(name.size()));
    return;
  }
  // Only databases with a non-null mirroring_guid give a row; for the others the method returns
  // without a line.
  const std::wstring sql =
      L"  SELECT CAST(@@SERVERNAME AS sysname), mirroring_state_desc , mirroring_partner_instance , "
      L"mirroring_witness_name , mirroring_witness_state_desc  FROM sys.database_mirroring  WHERE "
      L"mirroring_guid IS NOT NULL AND DB_NAME(database_id)='" + literal + L"' ";
  try {
    ado::_CommandPtr command;
    if (!report_ado::Create(command, kOperation)) return;
    command->PutRefActiveConnection(connection);
    command->PutCommandText(_bstr_t(sql.c_str()));
    command->PutCommandType(ado::adCmdText);
    command->PutCommandTimeout(kReportCommandTimeoutSecs);
    ado::_RecordsetPtr rows = command->Execute(nullptr);
    if (rows == nullptr || rows->GetState() != ado::adStateOpen || rows->GetEndOfFile()) return;
    ado::FieldsPtr fields = rows->GetFields();
    std::wstring texts[5];
    for (int column = 0; column < 5; ++column) texts[column] = report_ado::Text(fields, column, 254);
    // The failover state receives the server name and the mirroring partner.
    DbConfig::Instance()->LogFailoverState(texts[0].c_str(), texts[2].c_str(), callback);
    ReportLine(callback, 3, kNarrowOperation, __LINE__, L"Principal: %s is %s | Failover: %s | Whitness: %s has %s",
               texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(), texts[4].c_str());
  } catch (const _com_error& e) {
    wLogConnectionErrors(connection, 2, kEventDbComError, e, kOperation, sql.c_str());
  } catch (...) {
    wLogDBError(2, kEventReportException, 0, kOperation, nullptr);
  }
}

void ReportEnvironmentDB::ReportDatabaseConfigInfo(ado::_Connection* connection, ReportLogCallback callback) {
  if (connection == nullptr) {
    ReportLine(callback, 1, "ReportEnvironmentDB::ReportDatabaseConfigInfo", __LINE__,
               L"Connection to database not established");
    return;
  }
  std::vector<MsSql::FileGroupFile> files;
  // The files of every group are gathered into one vector before any line is written.
  for (const auto& [group, info] : MsSql::FileGroups(connection, callback)) {
    MsSql::FilesInGroup(connection, files, group, callback);
  }
  for (const MsSql::FileGroupFile& file : files) {
    // A maximum of -1 means unrestricted growth.
    const std::wstring limit =
        file.maxSizeKb == -1 ? L"Unrestricted growth" : Int64ToWString(file.maxSizeKb) + L" Kb";
    // A positive growth prints as its number before the unit, 0 as a fixed size, and a negative
    // growth as empty text, leaving only the unit.
    const std::wstring growth = file.growth > 0    ? IntToWString(file.growth)
                                : file.growth == 0 ? L"File is a fixed size"
                                                   : L"";
    LogMessageW(3, L"[ENV] [DB] File Group: %s, Log.File: %s, #%d, [%s], Size: %d Kb, Limit: %s, Growth: %s%s",
                file.groupName.c_str(), file.logicalName.c_str(), static_cast<int>(file.fileId),
                file.fileName.c_str(), static_cast<int>(file.sizeKb), limit.c_str(), growth.c_str(),
                file.growthUnit.c_str());
  }
}

void ReportDatabaseEnvironment(ConnectionItem* primary, bool extended) {
  ReportEnvironmentDB report;
  report.ReportDBProperties();
  report.ReportDBSchemaVersion();
  // Properties and schema version are reported every time; the rest needs the extended flag and a
  // primary connection.
  if (!extended || primary == nullptr) return;
  ado::_ConnectionPtr connection = primary->GetConnection();
  report.ReportDatabaseConfigInfo(connection, ReportEnvironmentLine);
  std::wstring connectionString = GetConnectionPool().GetConnectionString();
  // The pool's connection string is wiped when this function returns.
  const ado::WipeOnExit wipeConnectionString(connectionString);
  std::wstring server;
  int port = -1;
  // Server and database state are reported only when a server name and port could be read from the
  // primary connection.
  if (wGetServerNameFromConn(connection, &server, &port, DefaultDBLogSink)) {
    report.ReportSrvDbStateInfo(connectionString.c_str(), server.c_str(), port, ReportEnvironmentLine);
  }
}

void InstallDatabaseEnvironmentReport() {
  ConnectionPool::SetPostConnectReport([](ConnectionItem* primary) {
    // The extended flag is read from DbConfig each time the pool runs the report, not when it is
    // installed.
    ReportDatabaseEnvironment(primary, DbConfig::Instance()->IsSQLServerExtendedReport());
  });
}
