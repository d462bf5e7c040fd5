/*
 * Tests the process calls against hand-written <proc> trees from ScopedProcFolder and against the
 * real machine. The Snapshot helper walks a whole snapshot into plain rows and checks that the
 * walk ends with ERROR_NO_MORE_FILES; the snapshot tests then compare id order, names, parents and
 * thread counts. Other tests check errors for bad arguments and handle kinds, the kB-to-byte
 * conversion of status values, and the failure codes of OpenProcess and GetProcessMemoryInfo.
 */
#include "platform/win32/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/proc_files.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "testing/proc_fixture.h"

namespace {

using morvale::testing::ScopedProcFolder;

// One snapshot row, with szExeFile copied into a wstring up to its NUL.
struct Listed {
  DWORD id, parent, threads;
  std::wstring name;
};

std::vector<Listed> Snapshot() {
  std::vector<Listed> listed;
  // TH32CS_SNAPALL includes the process bit, so the whole process list comes back.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  if (snapshot == INVALID_HANDLE_VALUE) return listed;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    listed.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.cntThreads, entry.szExeFile});
  }
  // The loop stops at the first FALSE, which after a complete walk must be the end of the list and
  // not some other error.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(CloseHandle(snapshot));
  return listed;
}

TEST(ProcessTest, SnapshotOfAHandMadeMachine) {
  ScopedProcFolder proc;
  proc.Write("300/status", "Name:\tpostgres\nPPid:\t1\nThreads:\t4\n");
  // The explicit length 46 keeps the embedded NULs, which the constructor would otherwise stop at;
  // the expected name is the last path part of the first word.
  proc.Write("300/cmdline", std::string("/usr/lib/postgresql/15/bin/postgres\0-D\0/tmp/x\0", 46));
  proc.Write("2/status", "Name:\tkthreadd\nPPid:\t0\nThreads:\t1\n");
  // With no command line, the name falls back to the status Name.
  proc.Write("2/cmdline", "");  // a kernel thread: no command line
  proc.Write("17/status", "Name:\tagent\nPPid:\t2\nThreads:\t9\n");
  proc.Write("17/cmdline", std::string("agent\0", 6));
  // Folder 41 has no status, so it is left out as a process that ended.
  proc.Write("41/cmdline", "gone");  // ended between the listing and the read: no status
  // "self" and "meminfo" are not all digits, so they are skipped.
  proc.Write("self/status", "Name:\tnot a process folder\n");
  proc.Write("meminfo", "MemTotal: 1 kB\n");

  const std::vector<Listed> listed = Snapshot();
  // Only the numeric folders with a status are listed: 2, 17 and 300.
  ASSERT_EQ(listed.size(), 3u);
  // The rows come sorted by id even though 300 was written first.
  EXPECT_EQ(listed[0].id, 2u);
  EXPECT_EQ(listed[0].name, L"kthreadd");
  EXPECT_EQ(listed[1].id, 17u);
  EXPECT_EQ(listed[1].name, L"agent");
  EXPECT_EQ(listed[1].parent, 2u);
  EXPECT_EQ(listed[1].threads, 9u);
  EXPECT_EQ(listed[2].id, 300u);
  EXPECT_EQ(listed[2].name, L"postgres");
}

TEST(ProcessTest, SnapshotArgumentsAndKinds) {
  // This runs against the real <proc>; the Next call below needs at least two processes there.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // Four bytes short, so the size check fails before any row is delivered.
  entry.dwSize = sizeof entry - 4;
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  EXPECT_FALSE(Process32FirstW(snapshot, nullptr));
  // The start again after a walk: First rewinds.
  entry.dwSize = sizeof entry;
  ASSERT_TRUE(Process32FirstW(snapshot, &entry));
  const DWORD first = entry.th32ProcessID;
  ASSERT_TRUE(Process32NextW(snapshot, &entry));
  // First after Next returns the first id again.
  ASSERT_TRUE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(entry.th32ProcessID, first);
  // A handle of another kind is refused.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(Process32FirstW(event, &entry));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
  CloseHandle(snapshot);
  // After CloseHandle the handle no longer resolves to a snapshot.
  EXPECT_FALSE(Process32NextW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Without TH32CS_SNAPPROCESS: nothing listed.
  snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  CloseHandle(snapshot);

  ScopedProcFolder proc;
  // A root that does not exist makes the folder listing itself fail.
  SetProcRootForTesting("/no/such/proc");
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
}

TEST(ProcessTest, TheRealSnapshotListsThisProcess) {
  const DWORD self = GetCurrentProcessId();
  bool found = false;
  for (const Listed& process : Snapshot()) {
    if (process.id != self) continue;
    found = true;
    // The name is the last path part of the first word of this test binary's command line.
    EXPECT_EQ(process.name, L"platform_win32_tests");
    // The parent is checked against getppid, which does not go through <proc>.
    EXPECT_EQ(process.parent, static_cast<DWORD>(getppid()));
    EXPECT_GE(process.threads, 1u);
  }
  EXPECT_TRUE(found);
}

TEST(ProcessTest, MemoryCountersOfAProcess) {
  ScopedProcFolder proc;
  // The lines are in a different order than the code reads them, and the values are in kB.
  proc.Write("self/status", "VmHWM:\t 900 kB\nVmRSS:\t 800 kB\nVmData:\t 300 kB\nVmStk:\t 12 kB\n");
  proc.Write("55/status", "VmHWM:\t 9 kB\nVmRSS:\t 8 kB\nVmData:\t 3 kB\nVmStk:\t 1 kB\n");
  // Folder 56 has a status but no Vm lines, so it can be opened but not measured.
  proc.Write("56/status", "Name:\tkworker\n");  // a kernel thread has no memory lines

  PROCESS_MEMORY_COUNTERS_EX ex{};
  // The _EX structure is passed through the plain pointer type with its own size, so PrivateUsage
  // is filled as well.
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&ex),
                                   sizeof ex));
  EXPECT_EQ(ex.cb, sizeof ex);
  EXPECT_EQ(ex.WorkingSetSize, 800u * 1024);
  EXPECT_EQ(ex.PeakWorkingSetSize, 900u * 1024);
  // 300 kB of VmData plus 12 kB of VmStk gives 312 kB.
  EXPECT_EQ(ex.PrivateUsage, 312u * 1024);
  EXPECT_EQ(ex.PagefileUsage, 312u * 1024);

  // Opening 55 works because <proc>/55 exists; the access bits are not checked.
  HANDLE other = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 55);
  ASSERT_NE(other, nullptr);
  PROCESS_MEMORY_COUNTERS plain{};
  ASSERT_TRUE(GetProcessMemoryInfo(other, &plain, sizeof plain));
  EXPECT_EQ(plain.WorkingSetSize, 8u * 1024);
  // One byte more than the plain structure matches neither accepted size.
  EXPECT_FALSE(GetProcessMemoryInfo(other, &plain, sizeof plain + 1));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(CloseHandle(other));
  // The closed handle no longer resolves to a process.
  EXPECT_FALSE(GetProcessMemoryInfo(other, &plain, sizeof plain));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HANDLE kernel = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 56);
  EXPECT_FALSE(GetProcessMemoryInfo(kernel, &plain, sizeof plain));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A process handle is never signalled.
  EXPECT_EQ(WaitForSingleObject(kernel, 0), WAIT_TIMEOUT);
  CloseHandle(kernel);

  // No folder 57 was written, so the existence check fails.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 57), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Id 0 is refused before <proc> is looked at.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
}

TEST(ProcessTest, TheRealProcessMemory) {
  // Opened by its numeric id, so the counters come from <proc>/<pid>/status rather than self.
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  PROCESS_MEMORY_COUNTERS_EX ex{};
  ASSERT_TRUE(GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&ex), sizeof ex));
  EXPECT_GT(ex.PrivateUsage, 0u);
  EXPECT_GT(ex.WorkingSetSize, 0u);
  EXPECT_GE(ex.PeakWorkingSetSize, ex.WorkingSetSize);
  CloseHandle(self);
}

}  // namespace
