// The environment report: a block of "[ENV]" lines that describe the
// machine and the process, written at the top of every debug file the
// logger opens (InstallEnvironmentReport, debug_file.h), so that each file
// starts with a picture of where it was written.
//
// ReportEnvironmentVersions writes, in this order: the process (its file,
// account, start time, time since the report object was built, id); the
// host name and the operating system's version; ReportSystemInfo
// (processor key, processor count, ReportSystemMemoryInfo, disk, up time,
// time zone); the TCP/IP provider; the host's IP addresses; the Winsock 2
// name-space catalogue (its first 50 entries); the XML parser; the OLE DB
// providers of the SQL Server family; the data-access components; the ADO
// library; ReportCurrentProcesses (the running processes, from a process
// snapshot, else from the performance data). Every line goes through the
// report's callback (ReportLogCallback, diagnostics/log.h), formatted into
// at most 511 characters; no callback, no line, and the steps still run.
// "[ENV]" lines and the ordinary "could not" lines are level 3; the lines
// of failed account look-ups and a missing processor key are level 1 or 2.
//
// A missing key, value, file or version leaves its line out or writes its
// "Unable"/"Could not" line, and the report goes on with the next step.
// Files here carry no version resource, so the version lines of this
// machine are the "Unable" ones. Nothing throws to the caller: a C++
// exception in the process walk gives its "Failed to enumerate processes"
// line; blocks of performance data are checked offset by offset and a
// block that does not hold together gives its error line instead of a
// read outside it.
//
// The report asks the platform through an EnvironmentCalls table
// (environment_calls.h); tests give their own. Its helpers are in
// environment_support.h, its walks over the performance data in
// environment_performance.h.
//
// Thread safety: a ReportEnvironment is immutable once built, so one
// object may report from any thread; the debug logger's is used on the
// logger's own thread, which only queues its lines (they never block).
#pragma once

#include <cstdint>
#include <string>

#include "diagnostics/environment_calls.h"
#include "diagnostics/environment_performance.h"
#include "diagnostics/environment_support.h"
#include "diagnostics/log.h"
#include "platform/win32/types.h"

class ReportEnvironment {
 public:
  // The default callback (ReportEnvironmentLine) and the start time now.
  // `calls` (null: PlatformEnvironmentCalls()) must outlive the object.
  explicit ReportEnvironment(const EnvironmentCalls* calls = nullptr);
  virtual ~ReportEnvironment();

  // Null: no line is written.
  void SetLogCallback(ReportLogCallback callback) { logCallback_ = callback; }
  ReportLogCallback GetLogCallback() const { return logCallback_; }
  std::int64_t StartTime() const { return startTime_; }

  // The whole report.
  void ReportEnvironmentVersions() const;

  // The steps, callable alone. GetServiceInfo gives the program's file and
  // the account as "domain\name"; after a failure (one line) the outputs
  // not reached stay empty. ReportSystemMemoryInfo on a default-built
  // object reports through the default callback.
  void GetServiceInfo(std::wstring& modulePath, std::wstring& account) const;
  void ReportSystemInfo() const;
  void ReportSystemMemoryInfo() const;
  void ReportCurrentProcesses() const;
  void ReportCurrentProcessesNT() const;

 protected:
  // ReportLine through the report's callback.
  void Line(int level, const char* operation, int sourceLine, const wchar_t* format, ...) const;
  const EnvironmentCalls& Calls() const { return *calls_; }

 private:
  void ReportProcess() const;
  void ReportHostAndSystem() const;
  void ReportDisk() const;
  void ReportTimeZone() const;
  void ReportTcpIpProvider() const;
  void ReportIpAddresses() const;
  void ReportWinsock2Catalog() const;
  void ReportXmlParser() const;
  void ReportProviders() const;
  void ReportDataAccess() const;

  ReportLogCallback logCallback_;
  std::int64_t startTime_;
  const EnvironmentCalls* calls_;
};
