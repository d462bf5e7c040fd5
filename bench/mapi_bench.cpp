// The messaging stand-in beside raw SQLite calls on the same profile file,
// at 1,000 and at 100,000 mail users, in one run, printing per call the
// wall time and the process's CPU time of each side and their ratio:
//   1. IAddrBook::ResolveName of one display name (a one-entry address list
//      of a display name and an address type, as the utility resolves each
//      user), against the SELECT of that name's users (at most two, to tell
//      an ambiguous name) with their display name, e-mail address and
//      address type, on the name index;
//   2. a PR_ANR restriction on the global list's contents table
//      (GetContentsTable, SetColumns, Restrict, QueryRows, Release), against
//      the SELECT of the list's users of that name with their e-mail
//      address and home store, on the name and membership indexes;
//   3. one save of a message with twenty properties (SetProps and
//      SaveChanges), against one write transaction that bumps the message's
//      save count only if no one saved it since (one UPDATE) and writes the
//      twenty properties (INSERT OR REPLACE);
//   4. the utility's calls per user: ResolveName, IAddrBook::OpenEntry of
//      the resolved entry identifier and GetProps of the four properties it
//      reads, against the same look-ups on the indexes: the name's users,
//      the user by e-mail address, the user's four columns by number.
// Goal: calls 1 to 3 each at most 1.5 times raw SQLite per call (4 has no
// goal of its own; the utility's benchmark has one).
//
// Both sides are what a careful client of the file would write. The raw
// side keeps one connection with its statements prepared once (BEGIN
// IMMEDIATE and COMMIT too), binds, steps and resets them, folds the names
// it looks up itself, and copies each value it reads out of SQLite. Each
// raw read is one statement in SQLite's autocommit mode, so that, like the
// stand-in, it sees what another process committed before it began: one
// read transaction per logical operation on each side (the per-user
// look-ups of 4 are three operations on both sides). The stand-in's
// connection and the raw one have the same memory map and page cache.
// The process runs in the C.UTF-8 locale, as the utility does.
//
// The sides alternate in batches of 100 calls over the same random users,
// in 5 rounds, each side going first in every other batch (the second finds
// the pages of those users that the first brought into the caches); each
// side's median round is printed. Also prints the
// profile tool's build time for each size.
//
// Run by hand on a Release build:
//   build/rel/bench/mapi_bench [--pin[=CPU]] [--small N] [--large N] [--calls N]
// Defaults: 1,000 and 100,000 users, 20,000 calls per side and line.
// --pin runs the process (and the profile tool it starts) on one CPU.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "platform/com/com_ptr.h"
#include "platform/mapi/mapi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoal = 1.5;
constexpr int kRounds = 5;
constexpr int kBatch = 100;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mapi_bench: %s failed\n", what);
    std::exit(1);
  }
}

std::string Number(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", i);
  return text;
}
std::string DisplayName(int i) { return "Bench User " + Number(i); }
std::string Smtp(int i) { return "user" + Number(i) + "@bench.example"; }

void WriteDescription(const std::string& file, int users) {
  std::ofstream out(file);
  out << "[container gal]\ndisplay-name = Global Address List\nglobal = yes\n"
      << "[store]\ndn = /o=Bench/ou=Site/cn=Recipients/cn=admin\ndisplay-name = Admin\nrole = default\n";
  for (int i = 0; i < users; ++i) {
    out << "[user]\ndisplay-name = " << DisplayName(i) << "\nalias = u" << Number(i)
        << "\nemail-address = /o=Bench/ou=Site/cn=Recipients/cn=u" << Number(i)
        << "\nsmtp-address = " << Smtp(i)
        << "\nhome-mdb = /o=Bench/ou=Site/cn=Configuration/cn=Servers/cn=MAIL" << i % 4
        << "/cn=Microsoft Private MDB\n";
  }
}

// Runs the profile tool; its wall time and CPU time in seconds.
std::pair<double, double> BuildProfile(const std::string& name, const std::string& description) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execl(MORVALE_MAPI_PROFILE_TOOL, MORVALE_MAPI_PROFILE_TOOL, name.c_str(), description.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the profile tool");
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return {std::chrono::duration<double>(Clock::now() - start).count(), cpu};
}

// The name index's key of an ASCII name: its letters in lower case.
std::string Folded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A value copied out of SQLite, as a client keeps what it read.
struct Text {
  char text[512];
};
void Take(sqlite3_stmt* statement, int column, Text* to) {
  const auto* from = sqlite3_column_text(statement, column);
  const int size = std::min(sqlite3_column_bytes(statement, column), 511);
  if (from != nullptr) std::memcpy(to->text, from, static_cast<std::size_t>(size));
  to->text[from != nullptr ? size : 0] = '\0';
}

sqlite3_stmt* PrepareKept(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) == SQLITE_OK,
        sql);
  return statement;
}

// Steps a statement that gives no rows and resets it.
bool RunRaw(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  return rc == SQLITE_DONE;
}

// The raw side: one connection, its statements prepared once.
class Raw {
 public:
  Raw(const std::string& file, sqlite3_int64 message) : message_(message) {
    Check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
              SQLITE_OK,
          "sqlite3_open");
    sqlite3_busy_timeout(db_, 30000);
    // The same memory map and cache the stand-in's connection uses.
    sqlite3_exec(db_, "PRAGMA mmap_size = 268435456; PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    byName_ = PrepareKept(db_,
                          "SELECT u.id, u.display_name, u.email_address, u.address_type FROM name_keys k "
                          "JOIN users u ON u.id = k.user WHERE k.key = ? ORDER BY k.user LIMIT 2");
    member_ = PrepareKept(db_,
                          "SELECT u.id, u.email_address, u.home_mdb FROM name_keys k JOIN members m "
                          "ON m.user = k.user JOIN users u ON u.id = k.user "
                          "WHERE k.key = ? AND m.container = 1 ORDER BY k.user");
    byAddress_ = PrepareKept(db_, "SELECT id FROM users WHERE email_key = ?");
    columns_ = PrepareKept(db_,
                           "SELECT display_name, home_mdb, email_address, smtp_address FROM users WHERE id = ?");
    begin_ = PrepareKept(db_, "BEGIN IMMEDIATE");
    commit_ = PrepareKept(db_, "COMMIT");
    bump_ = PrepareKept(db_,
                        "UPDATE objects SET version = version + 1, modified = ? WHERE id = ? AND version = ?");
    write_ = PrepareKept(db_, "INSERT OR REPLACE INTO props (object, id, type, value) VALUES (?, ?, ?, ?)");
    sqlite3_stmt* version = PrepareKept(db_, "SELECT version FROM objects WHERE id = ?");
    sqlite3_bind_int64(version, 1, message_);
    Check(sqlite3_step(version) == SQLITE_ROW, "reading the raw message's save count");
    version_ = sqlite3_column_int64(version, 0);
    sqlite3_finalize(version);
  }
  ~Raw() {
    for (sqlite3_stmt* s : {byName_, member_, byAddress_, columns_, begin_, commit_, bump_, write_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }

  // The users of a display name; the first one's number and values.
  int Resolve(const std::string& name, sqlite3_int64* id, Text* email) {
    const std::string key = Folded(name);
    sqlite3_bind_text(byName_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(byName_) == SQLITE_ROW) {
      if (rows++ > 0) continue;
      *id = sqlite3_column_int64(byName_, 0);
      Take(byName_, 1, &displayName_);
      Take(byName_, 2, email);
      Take(byName_, 3, &addressType_);
    }
    sqlite3_reset(byName_);
    return rows;
  }

  int Restrict(const std::string& name) {
    const std::string key = Folded(name);
    sqlite3_bind_text(member_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(member_) == SQLITE_ROW) {
      ++rows;
      Take(member_, 1, &email_);
      Take(member_, 2, &home_);
    }
    sqlite3_reset(member_);
    return rows;
  }

  bool Save(int i, const std::string& text) {
    if (!RunRaw(begin_)) return false;
    sqlite3_bind_int64(bump_, 1, static_cast<sqlite3_int64>(Clock::now().time_since_epoch().count()));
    sqlite3_bind_int64(bump_, 2, message_);
    sqlite3_bind_int64(bump_, 3, version_);
    bool ok = RunRaw(bump_) && sqlite3_changes(db_) == 1;
    for (int p = 0; ok && p < 20; ++p) {
      sqlite3_bind_int64(write_, 1, message_);
      sqlite3_bind_int(write_, 2, 0x6001 + p);
      if (p % 2 == 0) {
        sqlite3_bind_int(write_, 3, PT_LONG);
        sqlite3_bind_blob(write_, 4, &i, sizeof i, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int(write_, 3, PT_UNICODE);
        sqlite3_bind_blob(write_, 4, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
      ok = RunRaw(write_);
    }
    if (ok && RunRaw(commit_)) {
      ++version_;
      return true;
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }

  // The utility's look-ups of one user: by name, by address, the columns.
  bool CheckUser(const std::string& name) {
    sqlite3_int64 id = 0;
    Text email;
    if (Resolve(name, &id, &email) != 1) return false;
    const std::string key = Folded(email.text);
    sqlite3_bind_text(byAddress_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(byAddress_) == SQLITE_ROW;
    if (found) id = sqlite3_column_int64(byAddress_, 0);
    sqlite3_reset(byAddress_);
    if (!found) return false;
    sqlite3_bind_int64(columns_, 1, id);
    const bool read = sqlite3_step(columns_) == SQLITE_ROW;
    if (read) {
      Take(columns_, 0, &displayName_);
      Take(columns_, 1, &home_);
      Take(columns_, 2, &email_);
      Take(columns_, 3, &smtp_);
    }
    sqlite3_reset(columns_);
    return read;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt *byName_, *member_, *byAddress_, *columns_, *begin_, *commit_, *bump_, *write_;
  sqlite3_int64 message_;
  sqlite3_int64 version_ = 0;
  Text displayName_, addressType_, email_, home_, smtp_;
};

// A one-entry address list of a display name and an address type, as the
// utility makes it.
ADRLIST* NameList(const std::string& name) {
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_DISPLAY_NAME;
  values[0].Value.lpszA = const_cast<char*>(name.c_str());
  values[1].ulPropTag = PR_ADDRTYPE;
  values[1].Value.lpszA = const_cast<char*>("EX");
  void* block = nullptr;
  MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), &block);
  auto* list = static_cast<ADRLIST*>(block);
  list->cEntries = 1;
  list->aEntries[0] = {0, 2, nullptr};
  ScDupPropset(2, values, MAPIAllocateBuffer, &list->aEntries[0].rgPropVals);
  return list;
}

// The stand-in's side.
class Own {
 public:
  explicit Own(const std::string& profile) {
    IMAPISession* session = nullptr;
    Check(MAPILogonEx(0, const_cast<char*>(profile.c_str()), nullptr, MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE,
                      &session) == S_OK,
          "MAPILogonEx");
    session_.Attach(session);
    IAddrBook* book = nullptr;
    Check(session_->OpenAddressBook(0, nullptr, 0, &book) == S_OK, "OpenAddressBook");
    book_.Attach(book);
    OpenGlobalList();
    OpenMessage();
  }

  int Resolve(const std::string& name) {
    ADRLIST* list = NameList(name);
    const HRESULT hr = book_->ResolveName(0, 0, nullptr, list);
    FreePadrlist(list);
    return hr == S_OK ? 1 : 0;
  }

  int Restrict(const std::string& name) {
    IMAPITable* table = nullptr;
    Check(gal_->GetContentsTable(0, &table) == S_OK, "GetContentsTable");
    SPropValue value{};
    value.ulPropTag = PR_ANR;
    value.Value.lpszA = const_cast<char*>(name.c_str());
    SRestriction anr{};
    anr.rt = RES_PROPERTY;
    anr.res.resProperty = {RELOP_EQ, PR_ANR, &value};
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_EMS_AB_HOME_MDB}};
    LPSRowSet rows = nullptr;
    const bool ok = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0) == S_OK &&
                    table->Restrict(&anr, 0) == S_OK && table->QueryRows(10, 0, &rows) == S_OK;
    const int count = ok ? static_cast<int>(rows->cRows) : 0;
    FreeProws(rows);
    table->Release();
    return count;
  }

  bool Save(int i, const std::string& text) {
    SPropValue values[20] = {};
    for (int p = 0; p < 20; ++p) {
      if (p % 2 == 0) {
        values[p].ulPropTag = PROP_TAG(PT_LONG, 0x6001 + p);
        values[p].Value.l = i;
      } else {
        values[p].ulPropTag = PROP_TAG(PT_STRING8, 0x6001 + p);
        values[p].Value.lpszA = const_cast<char*>(text.c_str());
      }
    }
    return message_->SetProps(20, values, nullptr) == S_OK && message_->SaveChanges(KEEP_OPEN_READWRITE) == S_OK;
  }

  bool CheckUser(const std::string& name) {
    ADRLIST* list = NameList(name);
    bool ok = book_->ResolveName(0, 0, nullptr, list) == S_OK;
    const ADRENTRY& entry = list->aEntries[0];
    const SPropValue* id = nullptr;
    for (ULONG i = 0; ok && i < entry.cValues && id == nullptr; ++i) {
      if (entry.rgPropVals[i].ulPropTag == PR_ENTRYID) id = &entry.rgPropVals[i];
    }
    IUnknown* opened = nullptr;
    ULONG type = 0;
    ok = id != nullptr && book_->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb),
                                           nullptr, MAPI_BEST_ACCESS, &type, &opened) == S_OK;
    FreePadrlist(list);
    if (!ok) return false;
    SizedSPropTagArray(4, columns) = {4, {PR_DISPLAY_NAME_W, PR_EMS_AB_HOME_MDB, PR_EMAIL_ADDRESS, PR_SMTP_ADDRESS}};
    ULONG count = 0;
    SPropValue* values = nullptr;
    ok = static_cast<IMailUser*>(opened)->GetProps(reinterpret_cast<LPSPropTagArray>(&columns), 0, &count,
                                                   &values) == S_OK;
    MAPIFreeBuffer(values);
    opened->Release();
    return ok;
  }

  // A message of its own for the raw side's saves, made and saved once
  // here; its number.
  sqlite3_int64 NewMessage() {
    IMessage* message = nullptr;
    Check(folder_->CreateMessage(nullptr, 0, &message) == S_OK, "CreateMessage");
    _com_ptr_t<IMessage> owner(message, false);
    Check(message->SaveChanges(0) == S_OK, "SaveChanges");
    LPSPropValue id = nullptr;
    Check(HrGetOneProp(message, PR_ENTRYID, &id) == S_OK && id->Value.bin.cb == 40, "PR_ENTRYID");
    sqlite3_int64 object = 0;
    for (int b = 7; b >= 0; --b) object = (object << 8) | id->Value.bin.lpb[32 + b];  // little-endian
    MAPIFreeBuffer(id);
    return object;
  }

 private:
  void OpenGlobalList() {
    ULONG type = 0;
    IUnknown* rootObject = nullptr;
    Check(book_->OpenEntry(0, nullptr, nullptr, 0, &type, &rootObject) == S_OK, "OpenEntry (root)");
    _com_ptr_t<IABContainer> root(static_cast<IABContainer*>(rootObject), false);
    IMAPITable* rawHierarchy = nullptr;
    Check(root->GetHierarchyTable(0, &rawHierarchy) == S_OK, "GetHierarchyTable");
    _com_ptr_t<IMAPITable> hierarchy(rawHierarchy, false);
    LPSRowSet containers = nullptr;
    SizedSPropTagArray(1, idColumn) = {1, {PR_ENTRYID}};
    Check(HrQueryAllRows(hierarchy, reinterpret_cast<LPSPropTagArray>(&idColumn), nullptr, nullptr, 0,
                         &containers) == S_OK,
          "HrQueryAllRows (hierarchy)");
    IUnknown* galObject = nullptr;
    const SBinary& galId = containers->aRow[0].lpProps[0].Value.bin;
    Check(root->OpenEntry(galId.cb, reinterpret_cast<LPENTRYID>(galId.lpb), nullptr, 0, &type, &galObject) ==
              S_OK,
          "OpenEntry (global list)");
    FreeProws(containers);
    gal_.Attach(static_cast<IABContainer*>(galObject));
  }

  void OpenMessage() {
    IMAPITable* rawStores = nullptr;
    Check(session_->GetMsgStoresTable(0, &rawStores) == S_OK, "GetMsgStoresTable");
    _com_ptr_t<IMAPITable> stores(rawStores, false);
    LPSRowSet storeRows = nullptr;
    SizedSPropTagArray(1, idColumn) = {1, {PR_ENTRYID}};
    Check(HrQueryAllRows(stores, reinterpret_cast<LPSPropTagArray>(&idColumn), nullptr, nullptr, 0,
                         &storeRows) == S_OK,
          "HrQueryAllRows (stores)");
    IMsgStore* rawStore = nullptr;
    const SBinary& storeId = storeRows->aRow[0].lpProps[0].Value.bin;
    Check(session_->OpenMsgStore(0, storeId.cb, reinterpret_cast<LPENTRYID>(storeId.lpb), nullptr, MDB_WRITE,
                                 &rawStore) == S_OK,
          "OpenMsgStore");
    FreeProws(storeRows);
    store_.Attach(rawStore);
    ULONG type = 0;
    IUnknown* rootFolder = nullptr;
    Check(store_->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, &rootFolder) == S_OK, "OpenEntry");
    folder_.Attach(static_cast<IMAPIFolder*>(rootFolder));
    IMessage* message = nullptr;
    Check(folder_->CreateMessage(nullptr, 0, &message) == S_OK, "CreateMessage");
    message_.Attach(message);
    Check(message_->SaveChanges(KEEP_OPEN_READWRITE) == S_OK, "SaveChanges");
  }

  _com_ptr_t<IMAPISession> session_;
  _com_ptr_t<IAddrBook> book_;
  _com_ptr_t<IABContainer> gal_;
  _com_ptr_t<IMsgStore> store_;
  _com_ptr_t<IMAPIFolder> folder_;
  _com_ptr_t<IMessage> message_;
};

struct Line {
  const char* what;
  bench::Cost own, raw;
  bool goal;
};

// Times `own(i)` and `raw(i)` alternately in batches over the same calls;
// the median round of each side.
Line Compare(const char* what, bool goal, int calls, const std::function<bool(int)>& own,
             const std::function<bool(int)>& raw) {
  bool ok = true;
  for (int i = 0; i < calls / 10 && ok; ++i) ok = own(i) && raw(i);  // warm-up
  const int perRound = std::max(kBatch, calls / kRounds / kBatch * kBatch);
  std::vector<bench::Cost> ownRounds(kRounds), rawRounds(kRounds);
  int call = 0;
  for (int round = 0; round < kRounds && ok; ++round) {
    for (int i = 0; i < perRound && ok; i += kBatch, call += kBatch) {
      const auto ownBatch = [&] {
        ownRounds[round] += bench::Measure([&] {
          for (int b = 0; b < kBatch; ++b) ok = own(call + b) && ok;
        });
      };
      const auto rawBatch = [&] {
        rawRounds[round] += bench::Measure([&] {
          for (int b = 0; b < kBatch; ++b) ok = raw(call + b) && ok;
        });
      };
      // The side that goes second finds the users' pages in the caches the
      // first one filled: each goes first in every other batch.
      if (call / kBatch % 2 == 0) {
        ownBatch();
        rawBatch();
      } else {
        rawBatch();
        ownBatch();
      }
    }
  }
  Check(ok, what);
  bench::Cost own1 = bench::MedianOf(ownRounds), raw1 = bench::MedianOf(rawRounds);
  for (bench::Cost* cost : {&own1, &raw1}) {
    cost->wall /= perRound;
    cost->cpu /= perRound;
  }
  return Line{what, own1, raw1, goal};
}

void Run(const std::string& directory, int users, int calls) {
  const std::string name = "bench" + std::to_string(users);
  const std::string description = directory + "/" + name + ".txt";
  WriteDescription(description, users);
  const std::pair<double, double> build = BuildProfile(name, description);

  Own own(name);
  Raw raw(directory + "/" + name + ".mapi", own.NewMessage());
  std::mt19937 random(7);
  std::vector<int> picks(static_cast<std::size_t>(calls) * 2);
  for (int& pick : picks) pick = static_cast<int>(random() % static_cast<unsigned>(users));
  auto user = [&](int i) { return picks[static_cast<std::size_t>(i) % picks.size()]; };
  const std::string text(40, 't');

  std::vector<Line> lines;
  lines.push_back(Compare(
      "ResolveName", true, calls, [&](int i) { return own.Resolve(DisplayName(user(i))) == 1; },
      [&](int i) {
        sqlite3_int64 id = 0;
        Text email;
        return raw.Resolve(DisplayName(user(i)), &id, &email) == 1;
      }));
  lines.push_back(Compare(
      "PR_ANR restriction", true, calls, [&](int i) { return own.Restrict(Smtp(user(i))) == 1; },
      [&](int i) { return raw.Restrict(Smtp(user(i))) == 1; }));
  lines.push_back(Compare(
      "save of 20 properties", true, calls, [&](int i) { return own.Save(i, text); },
      [&](int i) { return raw.Save(i, text); }));
  lines.push_back(Compare(
      "per user: resolve, open, read", false, calls,
      [&](int i) { return own.CheckUser(DisplayName(user(i))); },
      [&](int i) { return raw.CheckUser(DisplayName(user(i))); }));

  std::printf("\n%d mail users (profile tool: %.2f s wall, %.2f s CPU); us per call, median of %d rounds\n",
              users, build.first, build.second, kRounds);
  std::printf("%-30s %-17s   %-17s   %-13s  %s\n", "", "stand-in wall/CPU", "raw SQLite wall/CPU",
              "ratio wall/CPU", "goal");
  for (const Line& line : lines) {
    const double wall = line.own.wall / line.raw.wall;
    const double cpu = line.own.cpu / line.raw.cpu;
    char goal[32] = "-";
    if (line.goal) {
      std::snprintf(goal, sizeof goal, "<= %.2f %s", kGoal, wall <= kGoal && cpu <= kGoal ? "met" : "NOT MET");
    }
    std::printf("%-30s %s   %s   %5.2f / %5.2f  %s\n", line.what, bench::PerOperation(line.own, 1).c_str(),
                bench::PerOperation(line.raw, 1).c_str(), wall, cpu, goal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  int small = 1000;
  int large = 100000;
  int calls = 20000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--small") {
      small = value;
    } else if (option == "--large") {
      large = value;
    } else if (option == "--calls") {
      calls = value;
    } else {
      std::fprintf(stderr, "usage: mapi_bench [--pin[=CPU]] [--small N] [--large N] [--calls N]\n");
      return 2;
    }
  }
  if (argc % 2 == 0 || small <= 0 || large <= 0 || calls <= 0) {
    std::fprintf(stderr, "usage: mapi_bench [--pin[=CPU]] [--small N] [--large N] [--calls N]\n");
    return 2;
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  std::string directory = (std::filesystem::temp_directory_path() / "mapi-bench.XXXXXX").string();
  Check(mkdtemp(directory.data()) != nullptr, "making a temporary directory");
  setenv(kMapiProfileDirVariable, directory.c_str(), 1);
  Check(MAPIInitialize(nullptr) == S_OK, "MAPIInitialize");
  std::printf("%d calls per side and line\n", calls);
  Run(directory, small, calls);
  Run(directory, large, calls);
  MAPIUninitialize();
  std::filesystem::remove_all(directory);
  return 0;
}
