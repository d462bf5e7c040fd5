/*
 * Implements the event-log calls over a tab-separated text file. RegisterEventSourceW escapes the
 * source name once into a heap EventSource that serves as the handle, and DeregisterEventSource
 * deletes it. ReportEventW checks the type and every string before building anything, then
 * assembles one line: UTC time, the stored name, the type name, the hexadecimal code and the
 * escaped strings. It hands that line to Append, which resolves the directory from the environment
 * on each call, creates it when missing, and writes under an exclusive flock. Failures reach the
 * caller only as the thread's last error.
 */
#include "platform/eventlog/eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/codepage.h"
#include "platform/win32/error.h"
#include "platform/win32/time.h"

namespace {

// The object behind each handle; the name is escaped at registration, so each report only copies
// it.
struct EventSource {
  std::string name;  // UTF-8, escaped
};

// Appends `text` as UTF-8 with the escapes of the file's format.
void AppendEscaped(const wchar_t* text, std::string* out) {
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    // The continue statements advance the outer loop, so an escaped character skips conversion: a
    // tab becomes the two bytes backslash and 't'. Escaping the backslash itself keeps the escapes
    // unambiguous.
    switch (*p) {
      case L'\\': *out += "\\\\"; continue;
      case L'\t': *out += "\\t"; continue;
      case L'\r': *out += "\\r"; continue;
      case L'\n': *out += "\\n"; continue;
      default: break;
    }
    // Eight bytes exceed the four that UTF-8 needs for one code point; a character that converts
    // to n <= 0 bytes adds nothing.
    char bytes[8];
    const int n = WideCharToMultiByte(CP_UTF8, 0, p, 1, bytes, sizeof bytes, nullptr, nullptr);
    out->append(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
}

// Values are matched exactly, so a combination such as 3 yields null, which ReportEventW turns
// into ERROR_INVALID_PARAMETER.
const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "Success";
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    case EVENTLOG_AUDIT_SUCCESS: return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE: return "Audit Failure";
    default: return nullptr;
  }
}

// The log's directory; "" when neither variable names one.
std::string Directory() {
  const char* configured = std::getenv("MORVALE_EVENTLOG_DIR");
  if (configured != nullptr && configured[0] != '\0') return configured;
  const char* home = std::getenv("HOME");
  // An empty result makes Append return ERROR_PATH_NOT_FOUND, so an empty HOME never yields a path
  // under the root.
  if (home == nullptr || home[0] == '\0') return {};
  return std::string(home) + "/.morvale/eventlog";
}

// Creates `directory` and its missing parents.
bool MakeDirectories(const std::string& directory) {
  // The search starts at index 1 so a leading '/' gives no empty part; each prefix is made in
  // turn, and the whole path once find returns npos. For "/tmp/a/b" that is "/tmp", "/tmp/a",
  // "/tmp/a/b". EEXIST lets existing parents pass.
  for (std::size_t slash = directory.find('/', 1); ; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// Appends `line` to the log file in one write, under the file's lock. A
// line written only in part is cut off again, so that the next entry does
// not continue it; the lock keeps every other writer's entry from coming
// after it meanwhile.
DWORD Append(const std::string& line) {
  const std::string directory = Directory();
  if (directory.empty()) return ERROR_PATH_NOT_FOUND;
  const std::string path = directory + "/Application.log";
  // O_APPEND puts every write at the current end even with other writers; O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // Only ENOENT starts directory creation, and open is tried once more; other errors, such as
  // ENOTDIR, fail at once.
  if (fd < 0 && errno == ENOENT && MakeDirectories(directory)) {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (fd < 0) return ERROR_PATH_NOT_FOUND;
  int locked;
  // Blocks until other holders release the lock; retried only when a signal interrupts the wait.
  do {
    locked = flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  // Taken under the lock, this size is the offset where this line will begin, the point a partial
  // write is cut back to.
  struct stat before;
  if (locked != 0 || fstat(fd, &before) != 0) {
    close(fd);
    return ERROR_WRITE_FAULT;
  }
  ssize_t written;
  // A short write is not continued; anything less than the whole line counts as a failure.
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  const bool whole = written == static_cast<ssize_t>(line.size());
  if (!whole && written > 0 && ftruncate(fd, before.st_size) != 0) {
    // Nothing more can be done: the entry is reported as not written.
  }
  close(fd);  // and the lock with it
  return whole ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

}  // namespace

// Any source name, even an empty one, gets a handle; nothing is looked up.
HANDLE RegisterEventSourceW(const wchar_t* serverName, const wchar_t* sourceName) {
  if (sourceName == nullptr || (serverName != nullptr && serverName[0] != L'\0')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The caller owns this until DeregisterEventSource deletes it.
  auto* source = new EventSource;
  AppendEscaped(sourceName, &source->name);
  return source;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  if (eventLog == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete static_cast<EventSource*>(eventLog);
  return TRUE;
}

// The category, SID, data size and data pointers are unnamed and unused. All checks come before
// any output, so a refused call writes nothing.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD, DWORD eventId, void*, WORD numStrings, DWORD,
                  const wchar_t** strings, void*) {
  if (eventLog == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const char* typeName = TypeName(type);
  if (typeName == nullptr || (numStrings > 0 && strings == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (WORD i = 0; i < numStrings; ++i) {
    if (strings[i] == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }

  // GetSystemTime gives UTC, hence the trailing 'Z'.
  SYSTEMTIME now;
  GetSystemTime(&now);
  char head[64];
  std::snprintf(head, sizeof head, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ\t", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  std::string line = head;
  line += static_cast<EventSource*>(eventLog)->name;
  char code[16];
  // Always ten characters, such as 0x00000001 for code 1.
  std::snprintf(code, sizeof code, "0x%08X", eventId);
  ((line += '\t') += typeName) += '\t';
  (line += code) += '\t';
  // With no strings the line ends in the tab after the code, as it does for a single empty string.
  for (WORD i = 0; i < numStrings; ++i) {
    if (i > 0) line += '\t';
    AppendEscaped(strings[i], &line);
  }
  // The only unescaped line feed, ending the record.
  line += '\n';
  const DWORD error = Append(line);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
