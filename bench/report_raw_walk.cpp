/*
 * Gathers a snapshot of the host as text lines: the executable, user, host name and kernel
 * release, CPU and memory figures from /proc, disk space of the working directory, uptime, time
 * zone, IPv4 addresses, the ODBC drivers the driver manager lists, and the running processes.
 * RawEnvironmentWalk holds one ODBC environment handle for its lifetime. Run points the file-level
 * g_raw at the caller's vector, calls Walk, and clears the pointer again. Walk emits each fact
 * through Line, which appends to *g_raw, so Line may only be called while Run is active. ReadFile
 * and Field pull text values out of /proc files.
 */
#include "bench/report_raw_walk.h"

#include <dirent.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

// A file that cannot be opened gives an empty string, which callers then print as an empty value.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value after "key" on the line that starts with it.
std::string Field(const std::string& text, const char* key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  // The key is searched anywhere in the text, then spaces, tabs and colons are skipped; e.g.
  // "MemTotal:     16384 kB" gives "16384 kB". With no newline after it, end is npos and substr
  // takes the rest of the text.
  std::size_t start = text.find_first_not_of(" \t:", at + std::strlen(key));
  const std::size_t end = text.find('\n', at);
  return start == std::string::npos ? std::string() : text.substr(start, end - start);
}

std::vector<std::string>* g_raw = nullptr;

void Line(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts output longer than 511 characters and always terminates the buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_raw->emplace_back(text);
}

void Walk(SQLHENV environment) {
  char exe[4096] = {};
  // readlink writes no terminator; the zeroed buffer and the size less one keep the path
  // terminated.
  readlink("/proc/self/exe", exe, sizeof exe - 1);
  Line("[ENV] Current Process: %s", exe);
  char buffer[4096];
  passwd entry{};
  passwd* found = nullptr;
  // found stays null when no entry exists for the effective user, and an empty name is printed.
  getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  Line("[ENV] Current Process logged on as: %s\\%s", host, found != nullptr ? found->pw_name : "");
  Line("[ENV] Current Process id: %d", static_cast<int>(getpid()));
  utsname name{};
  uname(&name);
  Line("[ENV] Computer Host Name: %s, OS Version: %s", host, name.release);

  const std::string cpu = ReadFile("/proc/cpuinfo");
  Line("[ENV] Processor Vendor Identifier: %s", Field(cpu, "vendor_id").c_str());
  Line("[ENV] Processor Name String: %s", Field(cpu, "model name").c_str());
  Line("[ENV] Processor Speed: %s", Field(cpu, "cpu MHz").c_str());
  Line("[ENV] Number of Processors: %ld", sysconf(_SC_NPROCESSORS_ONLN));
  const std::string memory = ReadFile("/proc/meminfo");
  for (const char* key : {"MemTotal", "MemAvailable", "SwapTotal", "Committed_AS"}) {
    Line("[ENV] %s: %s", key, Field(memory, key).c_str());
  }
  const std::string status = ReadFile("/proc/self/status");
  for (const char* key : {"VmSize", "VmData", "VmStk"}) Line("[ENV] %s: %s", key, Field(status, key).c_str());
  struct statvfs disk{};
  statvfs(".", &disk);
  Line("[ENV] Total HD bytes: %llu, Total free bytes = %llu",
       static_cast<unsigned long long>(disk.f_blocks) * disk.f_frsize,
       static_cast<unsigned long long>(disk.f_bfree) * disk.f_frsize);
  // atol takes the integer seconds of the first figure; e.g. "90061.42" gives 1 days 01 hrs 01
  // mins 01 secs.
  const long up = std::atol(ReadFile("/proc/uptime").c_str());
  Line("[ENV] System up time: %ld days %02ld hrs %02ld mins %02ld secs", up / 86400, up % 86400 / 3600,
       up % 3600 / 60, up % 60);
  tzset();
  // After tzset, timezone holds seconds west of UTC, so the figure is printed in seconds.
  Line("[ENV] Local Time Zone: %s (GMT%ld)", tzname[0], timezone);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* addresses = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &addresses) == 0) {
    for (addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
      char text[64];
      getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
      Line("[ENV] Local machine IP Address = %s", text);
    }
    freeaddrinfo(addresses);
  }

  SQLCHAR driver[256];
  SQLCHAR attributes[1024];
  SQLSMALLINT driverLength = 0, attributesLength = 0;
  // The first call starts at the top of the driver list and each later call takes the next one,
  // until the call stops succeeding after the last driver.
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
       SQL_SUCCEEDED(SQLDrivers(environment, direction, driver, sizeof driver, &driverLength, attributes,
                                sizeof attributes, &attributesLength));
       direction = SQL_FETCH_NEXT) {
    Line("[ENV] driver %s", reinterpret_cast<const char*>(driver));
  }

  DIR* proc = opendir("/proc");
  while (dirent* item = proc != nullptr ? readdir(proc) : nullptr) {
    // Only entries whose name starts with a digit, the process directories, are read.
    if (item->d_name[0] < '0' || item->d_name[0] > '9') continue;
    const std::string folder = std::string("/proc/") + item->d_name;
    const std::string processStatus = ReadFile(folder + "/status");
    std::string command = ReadFile(folder + "/cmdline");
    // cmdline holds NUL-separated arguments: the first is kept and its directory dropped; with no
    // slash, npos + 1 wraps to 0 and the whole name stays.
    command = command.substr(0, command.find('\0'));
    command = command.substr(command.find_last_of('/') + 1);
    // An empty cmdline, as for a kernel thread or a process that has exited, falls back to the
    // Name field of its status file.
    if (command.empty()) command = Field(processStatus, "Name");
    Line("[ENV] Running Process: %s, ID: %s", command.c_str(), item->d_name);
  }
  if (proc != nullptr) closedir(proc);
}

}  // namespace

RawEnvironmentWalk::RawEnvironmentWalk() {
  SQLHENV environment = SQL_NULL_HENV;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
  // Declares ODBC 3 behaviour on the new handle before Walk lists drivers through it.
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  environment_ = environment;
}

RawEnvironmentWalk::~RawEnvironmentWalk() { SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(environment_)); }

void RawEnvironmentWalk::Run(std::vector<std::string>* lines) {
  g_raw = lines;
  Walk(static_cast<SQLHENV>(environment_));
  g_raw = nullptr;
}

}  // namespace bench
