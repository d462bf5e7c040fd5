/*
 * Reads the machine's processes from the <proc> folder and hands them out through handles.
 * OpenProcess registers a ProcessObject that holds only an id. ProcessFolder turns that handle, or
 * the current-process pseudo-handle, into the folder name from which GetProcessMemoryInfo reads
 * status. CreateToolhelp32Snapshot lists the numeric folders once, reads each with ReadProcess and
 * stores the rows sorted by id in a SnapshotObject. Process32FirstW and Process32NextW then walk
 * that fixed list through Deliver, using a cursor guarded by the snapshot's own mutex, so later
 * changes in <proc> never show in an existing snapshot.
 */
#include "platform/win32/process.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/proc_files.h"
#include "platform/win32/text.h"

namespace {

using win32_internal::InertObject;
using win32_internal::KernelObject;
using win32_internal::ProcField;
using win32_internal::ProcText;
using win32_internal::ReadProcFile;

// Handle target for OpenProcess: it keeps only the id, so nothing of the process is read until a
// later call asks; the tests show that a wait on it times out.
class ProcessObject : public InertObject {
 public:
  static constexpr Kind kKind = Kind::kProcess;
  explicit ProcessObject(DWORD id) : InertObject(kKind), id(id) {}
  const DWORD id;
};

// One snapshot row as ReadProcess fills it; exeFile is already short enough to fit szExeFile
// together with its NUL.
struct ProcessFacts {
  DWORD id = 0;
  DWORD parent = 0;
  DWORD threads = 0;
  std::wstring exeFile;
};

// The rows are fixed when the snapshot is created; only the cursor `next` changes, reset to 0 by
// First and advanced by Next.
class SnapshotObject : public InertObject {
 public:
  static constexpr Kind kKind = Kind::kSnapshot;
  explicit SnapshotObject(std::vector<ProcessFacts> processes)
      : InertObject(kKind), processes(std::move(processes)) {}
  const std::vector<ProcessFacts> processes;
  std::mutex walk;
  std::size_t next = 0;  // under `walk`
};

// True only for a non-empty, all-digit name, so folders such as "self" or "meminfo" are skipped:
// "300" passes, "" and "self" do not.
bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// The facts of process `id`; false when it ended meanwhile.
bool ReadProcess(DWORD id, ProcessFacts* facts) {
  const std::string folder = std::to_string(id);
  std::string status;
  // A missing status file is taken to mean the process ended between the listing and this read,
  // and the caller leaves it out.
  if (!ReadProcFile(folder + "/status", &status)) return false;
  unsigned long long parent = 0, threads = 0;
  std::string name;
  // Missing fields are not errors: parent and threads stay 0 and name stays empty.
  ProcField(status, "PPid", &parent);
  ProcField(status, "Threads", &threads);
  ProcText(status, "Name", &name);
  std::string commandLine;
  // A failed read leaves the command line empty, which makes the code below fall back to the
  // status Name.
  ReadProcFile(folder + "/cmdline", &commandLine);
  // The first word of the command line, NUL-ended, without its folder.
  std::string program = commandLine.substr(0, commandLine.find('\0'));
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole word stays:
  // "/usr/lib/postgresql/15/bin/postgres" gives "postgres", while "agent" stays "agent".
  program = program.substr(program.rfind('/') + 1);
  // Kernel threads have an empty command line, so they are named by the status Name, such as
  // "kthreadd".
  if (program.empty()) program = name;
  facts->id = id;
  facts->parent = static_cast<DWORD>(parent);
  facts->threads = static_cast<DWORD>(threads);
  facts->exeFile = win32_internal::AnsiToWide(program);
  // The name is cut to MAX_PATH - 1 characters so that Deliver's copy leaves the last wchar_t of
  // the zero-filled szExeFile as the NUL.
  if (facts->exeFile.size() >= MAX_PATH) facts->exeFile.resize(MAX_PATH - 1);
  return true;
}

BOOL Deliver(HANDLE snapshot, PROCESSENTRY32W* entry, bool first) {
  win32_internal::ObjectRef ref;
  // Null for a closed handle or one of another kind; the tests see ERROR_INVALID_HANDLE in that
  // case.
  auto* object = win32_internal::LookUpHandleForCallAs<SnapshotObject>(snapshot, &ref);
  if (object == nullptr) return FALSE;
  // The size check runs before the lock is taken and leaves the cursor where it was.
  if (entry == nullptr || entry->dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  std::lock_guard hold(object->walk);
  // First rewinds, so a walk may restart at any point.
  if (first) object->next = 0;
  if (object->next >= object->processes.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  // The cursor is read and advanced under the same lock, so two callers never receive the same
  // row.
  const ProcessFacts& facts = object->processes[object->next++];
  *entry = PROCESSENTRY32W{};
  // The entry was zeroed just before, so every field not set below is 0 and szExeFile ends in NUL;
  // copy writes no terminator of its own.
  entry->dwSize = sizeof(PROCESSENTRY32W);
  entry->th32ProcessID = facts.id;
  entry->th32ParentProcessID = facts.parent;
  entry->cntThreads = facts.threads;
  // A fixed base priority for every process; it is not read from <proc>.
  entry->pcPriClassBase = 8;
  facts.exeFile.copy(entry->szExeFile, MAX_PATH - 1);
  return TRUE;
}

}  // namespace

namespace win32_internal {

bool ProcessFolder(HANDLE process, std::string* folder) {
  // The pseudo-handle is not in the handle table, so it is matched first and maps to <proc>/self.
  if (process == GetCurrentProcess()) {
    *folder = "self";
    return true;
  }
  ObjectRef ref;
  const auto* object = LookUpHandleForCallAs<ProcessObject>(process, &ref);
  if (object == nullptr) return false;
  *folder = std::to_string(object->id);
  return true;
}

}  // namespace win32_internal

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

// The access and inheritance arguments are ignored. Only the existence of <proc>/<id> at this
// moment is checked, and id 0 is refused before any stat.
HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  struct stat info;
  if (processId == 0 || stat(win32_internal::ProcPath(std::to_string(processId)).c_str(), &info) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win32_internal::InsertHandle(std::make_shared<ProcessObject>(processId));
}

BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size) {
  std::string folder;
  if (!win32_internal::ProcessFolder(process, &folder)) return FALSE;
  // `size` picks the structure: only the two exact sizes pass, so sizeof(PROCESS_MEMORY_COUNTERS)
  // + 1 fails.
  if (counters == nullptr ||
      (size != sizeof(PROCESS_MEMORY_COUNTERS) && size != sizeof(PROCESS_MEMORY_COUNTERS_EX))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::string status;
  unsigned long long rss = 0, peak = 0, data = 0, stack = 0;
  // All four fields must be present; a kernel thread's status has none of them, so it fails here.
  if (!ReadProcFile(folder + "/status", &status) || !ProcField(status, "VmRSS", &rss) ||
      !ProcField(status, "VmHWM", &peak) || !ProcField(status, "VmData", &data) ||
      !ProcField(status, "VmStk", &stack)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The status values are in kB, so a VmRSS of 800 becomes 819200 bytes.
  const auto bytes = [](unsigned long long kb) { return static_cast<SIZE_T>(kb * 1024); };
  // The larger structure is filled and only `size` bytes are copied out, which works because the
  // plain structure is the leading part of the _EX layout.
  PROCESS_MEMORY_COUNTERS_EX all{};
  all.cb = size;
  all.WorkingSetSize = bytes(rss);
  all.PeakWorkingSetSize = bytes(peak);
  // VmData 300 kB plus VmStk 12 kB gives 312 kB (319488 bytes), used for all three private
  // counters.
  all.PagefileUsage = bytes(data + stack);
  all.PeakPagefileUsage = all.PagefileUsage;
  all.PrivateUsage = all.PagefileUsage;
  std::memcpy(counters, &all, size);
  return TRUE;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  std::vector<ProcessFacts> processes;
  // Without this flag the snapshot is still created and valid but empty, so First fails with
  // ERROR_NO_MORE_FILES.
  if ((flags & TH32CS_SNAPPROCESS) != 0) {
    // ProcPath("") names the <proc> root; the unique_ptr closes the folder on every return.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(win32_internal::ProcPath("").c_str()), closedir);
    if (folder == nullptr) {
      SetLastError(ERROR_READ_FAULT);
      return INVALID_HANDLE_VALUE;
    }
    while (const dirent* entry = readdir(folder.get())) {
      if (!IsNumber(entry->d_name)) continue;
      ProcessFacts facts;
      const unsigned long id = std::strtoul(entry->d_name, nullptr, 10);
      // strtoul gives an unsigned long that may be wider than DWORD, so ids above 0xFFFFFFFF are
      // dropped rather than truncated.
      if (id <= 0xFFFFFFFFul && ReadProcess(static_cast<DWORD>(id), &facts)) processes.push_back(std::move(facts));
    }
    // readdir returns entries in no particular order, so the rows are sorted: 300, 2, 17 become 2,
    // 17, 300.
    std::sort(processes.begin(), processes.end(),
              [](const ProcessFacts& a, const ProcessFacts& b) { return a.id < b.id; });
  }
  return win32_internal::InsertHandle(std::make_shared<SnapshotObject>(std::move(processes)));
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) { return Deliver(snapshot, entry, true); }

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) { return Deliver(snapshot, entry, false); }
