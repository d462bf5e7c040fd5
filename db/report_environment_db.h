// The database half of the environment report, written each time the
// connection pool has come up (InstallDatabaseEnvironmentReport: the pool's
// post-connect report):
//
//   ReportDBProperties     "[ENV] [DB] Connection String = ..." (the
//                          provider's string, passwords removed) and one
//                          "[ENV] [DB] ..." line of the connection's
//                          provider and DBMS properties; on DB2 the data
//                          source as "Server Database Name = ...".
//   ReportDBSchemaVersion  the newest row of ServerDBVersion as event
//                          0x6FFF88CB (display version, version, build
//                          date), or 0x6FFF88CC when the row has no build
//                          date; a database without the table gives a
//                          detail line, one without DisplayVersion nothing.
//
// and, only for SQL Server with the extended report switched on (never
// with the shipped settings: DbConfig::IsSQLServerExtendedReport), the file
// groups (ReportDatabaseConfigInfo, ms_sql.h), the server's and the
// database's properties and state read through a connection to the master
// database (ReportSrvDbStateInfo) and the database's mirroring
// (ReportMirrorInfo, whose principal and partner go to
// DbConfig::LogFailoverState).
//
// The database's name comes from the connection string; it reaches the
// statements only as a literal with its quotes doubled, is compared with
// "=", and a name longer than a SQL Server name can be (128 characters) is
// refused with a line instead of being looked up. Every statement has a
// command time-out of kReportCommandTimeoutSecs: the report runs inside the
// pool's start, under its mutex.
//
// Nothing here throws and nothing it finds changes what the system does
// (but the failover names told to DbConfig). Failures are logged: a COM
// error with event 0xAFFF61A8, an object that cannot be created with
// 0xAFFF61A9, any other exception with 0xAFFF61AA (0xAFFF50B4 in the SQL
// Server steps); the SQL Server steps write their own lines through the
// callback they are given.
//
// Thread safety: a report object belongs to one thread; the pool runs it
// on the thread that starts the pool.
#pragma once

#include <string>

#include "db/ms_sql.h"
#include "diagnostics/environment_report.h"
#include "platform/ado/ado.h"

class ConnectionItem;

class ReportEnvironmentDB : public ReportEnvironment {
 public:
  ReportEnvironmentDB();
  ~ReportEnvironmentDB() override;

  void ReportDBProperties();
  void ReportDBSchemaVersion();
  // `connectionString` is the pool's; `serverName` and `port` name the
  // server the connection really reached (port -1: none).
  void ReportSrvDbStateInfo(const wchar_t* connectionString, const wchar_t* serverName, int port,
                            ReportLogCallback callback);
  void ReportMirrorInfo(ado::_Connection* connection, const wchar_t* databaseName,
                        ReportLogCallback callback);
  void ReportDatabaseConfigInfo(ado::_Connection* connection, ReportLogCallback callback);
};

// The report the pool runs on its primary connection once it is up:
// properties and schema version, and with `extended` the SQL Server steps.
void ReportDatabaseEnvironment(ConnectionItem* primary, bool extended);

// Makes ReportDatabaseEnvironment the pool's post-connect report
// (ConnectionPool::SetPostConnectReport), extended as DbConfig says. Any
// thread; once is enough.
void InstallDatabaseEnvironmentReport();
