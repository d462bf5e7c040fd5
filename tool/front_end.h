// The utility's run, from its banner to its "finished" line: the options,
// the connection settings, the dump file, the MAPI session (logon, default
// message store, address book), the configuration database opened for the
// server named at the prompt, the walk over that server's users (Morvale:
// check and update each mailbox with -u, dump each user with -d) and the
// clean-up.
//
//   FrontEnd run(stdin, stdout, stderr);
//   return run.Main(argc, argv);
//
// Exit codes: 1 for a refused command line, for a dump file that cannot be
// opened or written, and for output that cannot be written; 128 plus the
// signal's number for a walk stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE
// (tool/interruption.h), also when the dump could not be written whole
// after it; 0 for every other end (failures of users, of the session and of
// the database are reported as text).
//
// The walk stops after the user in hand when a signal came, or when the
// output or the dump file could not be written: every change written to
// the database has been reported, and flushed, before the next user is
// looked at, and a dump file that does not hold every user ends with a line
// that says so. A line that says why a run stopped or failed goes to the
// output and also to the console stream when that is another file (the
// output redirected to a log) or the output failed; so does the report of a
// change that the output could not take.
//
// Everything runs on the calling thread, which must be in a COM apartment
// (the database's ADO objects need one). A FrontEnd serves one run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "configdb/pm_database.h"
#include "platform/mapi/mapi.h"
#include "tool/run_settings.h"

class DeferredInterruptions;

class FrontEnd {
 public:
  // `in` answers the server-name prompt; `out` takes the run's output;
  // `console` (standard error) the lines that must reach the user when
  // `out` is redirected or fails.
  FrontEnd(std::FILE* in, std::FILE* out, std::FILE* console);
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // The whole run; the exit code.
  int Main(int argc, char** argv);

 private:
  friend class FrontEndTestAccess;

  // The user texts of one turn of the walk, each 512 characters with its
  // terminator; every one is cleared between users. The stored mailbox DN
  // is read into one more, so that one that does not fit shows.
  static constexpr int kTextChars = 512;
  struct UserTexts {
    wchar_t storedDisplayName[kTextChars];
    char storedServerDN[kTextChars];
    char storedMailboxDN[kTextChars + 1];
    char storedEmailAddress[kTextChars];
    char nameToResolve[kTextChars];
    char currentServerDN[kTextChars];
    char currentMailboxDN[kTextChars];
    wchar_t currentDisplayName[kTextChars];
    char currentSmtpAddress[kTextChars];
  };

  // Logs on and opens the default store, the database (with -d or -u) and
  // the address book; false after cleaning up what it opened.
  bool OpenMapiSession();
  // The steps of OpenMapiSession, each failure printing its line; the
  // stores table, its rows and the administration interface are handed
  // back for OpenMapiSession to free whatever the outcome.
  bool OpenMapiObjects(IMAPITable** storesTable, SRowSet** rows, IExchangeManageStore** manageStore);
  // Asks for the server's name and opens the database for it; false after
  // releasing the database object.
  bool OpenDB();
  // The walk over the server's users; false when a user or Seek failed.
  // It stops early, stop_ saying why, before a user when a signal came or
  // the output or the dump file failed.
  bool Morvale();
  // Before a user's turn: whether the walk must stop, and why (stop_).
  bool MustStop();
  // Says why the walk stopped early, in the output and the dump file; the
  // exit code.
  int ReportStop();
  // Closes the dump file; false, its line printed, when the dump could not
  // be written whole.
  bool CloseDumpFile();
  // Prints to the output and, when the console is another file or the
  // output failed, to the console.
  void Tell(const char* format, ...);
  // The mailbox check of one user; false when it failed (its line printed).
  bool CheckUser(Pager* pager);
  // After an ambiguous name: finds the user's entry among the address
  // book's containers by the stored mailbox DN; *result is the last
  // HRESULT of the search. False also when the search failed after a match.
  bool SearchContainers(HRESULT* result);
  // Takes the four properties of the resolved mail user into the current
  // texts; false after printing the line of the first one missing, longer
  // than its text takes (never written cut) or not valid text (never
  // written mangled).
  bool ReadMailUser(const SPropValue* values, ULONG count);
  // Writes the user's dump lines; false when they could not be made (its
  // line printed, and written to the dump file in their place).
  bool DumpUser(Pager* pager);
  // The end of a user's turn: the address list emptied, the texts cleared.
  void EndUserTurn();
  // Releases the database object (Close, then Release).
  void ReleaseDatabase();
  // Frees and releases the MAPI objects, closes the dump file and ends
  // MAPI, in that order.
  void CleanUp();

  // Why the walk stopped before its end.
  enum class Stop { kNone, kSignal, kOutputFailed, kDumpFailed };

  std::FILE* in_;
  std::FILE* out_;
  std::FILE* console_;
  RunSettings settings_;
  std::FILE* dumpFile_ = nullptr;
  // The error of the first dump write that failed; 0 while none has.
  int dumpError_ = 0;
  // The error of the first output write that failed; 0 while none has.
  int outputError_ = 0;
  // Set during the walk: the signals held off until the user in hand is
  // done.
  const DeferredInterruptions* interruptions_ = nullptr;
  Stop stop_ = Stop::kNone;
  int stopSignal_ = 0;
  // Users whose turn ended; a ULONG, as the "%lu" that prints it reads
  // 32 bits.
  ULONG usersDone_ = 0;
  bool mapiInitialized_ = false;
  IMAPISession* session_ = nullptr;
  IMsgStore* store_ = nullptr;
  IAddrBook* addressBook_ = nullptr;
  ADRLIST* addressList_ = nullptr;
  PMDatabase* database_ = nullptr;
  std::string serverName_;
  UserTexts texts_;
};
