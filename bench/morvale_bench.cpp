// The morvale command on a server of many users beside the floor of its
// work, measured in the same run, printing each goal's ratio:
//   1. morvale -d (logon, Open with every user, the walk and the dump of
//      each user, its output to a file) against its floor: raw ODBC reading
//      the same rows the fastest honest way (the user SELECT's 64 columns
//      fetched in blocks of bound column arrays) plus one write of as many
//      bytes as morvale's output to a file in the same folder.
//   2. morvale -u with nothing moved, and with a share of the mailboxes
//      moved (1% by default), against its floor: the raw read above, plus
//      raw SQLite doing the address-book look-ups of each user's mailbox
//      check on the same profile file (statements prepared once and kept,
//      bench/morvale_floor.h), plus, with mailboxes moved, one UPDATE per
//      moved user on a prepared and kept ODBC statement.
// Goal: each at most 1.5 times its floor. Printed for scale beside it, with
// no goal: -u against the floor whose look-ups take one read transaction
// for each of the stand-in's three calls per user rather than one for all
// (each call must see what another process committed before it, which is
// what a read transaction per call costs); and -d and -u against floors
// whose read takes the users' statistics rows too, on a second connection
// at the same time, as Open reads them (for -u with the look-ups read once
// per call). Also printed: the rows the moved
// run updated, its transactions and its server sessions (from the server's
// statistics), whose goal is one UPDATE per changed user and no server
// connect per user.
//
// The users are those of bench/bench_server.h, made in SQL, and the
// matching address book is built with the profile tool; every `moveEvery`-th
// user's mailbox is on the next server. Each round writes the moved users'
// stored ServerDN back with the raw UPDATEs (the floor's statements), runs
// morvale -u, which finds them moved, then again, which finds nothing to
// change. Every morvale -d of the run must write the same bytes. Each
// figure is the best of its rounds; wall time and client CPU time (this
// process for the floor, the morvale child for morvale) are printed.
//
// The floor's process has its heap on huge pages where the system gives
// them on request, as morvale has (tool/process_start.h); each morvale
// child starts from the environment the benchmark was given. Started with
// GLIBC_TUNABLES=glibc.malloc.hugetlb=0, neither side has them.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster:
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg) build/rel/bench/morvale_bench [users] [rounds]
//       [--changed PERCENT] [--pin[=CPU]] [--keep]
// Defaults: 100000 users, 3 rounds, 1% changed. With --pin the rounds run
// unpinned first, then again with this process and its children pinned to
// the CPU (default 0). --keep leaves the database, the profile and the
// last dump in place and prints how to run morvale on them (for a profiler,
// or to compare the dump of two builds with cmp).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/measure.h"
#include "bench/morvale_floor.h"
#include "bench/raw_odbc.h"
#include "configdb/users/user_sql.h"
#include "db/vexdb_user.h"
#include "testing/test_database.h"
#include "tool/process_start.h"

namespace {

using Clock = std::chrono::steady_clock;

void Fail(const std::string& what) {
  std::fprintf(stderr, "morvale_bench: %s\n", what.c_str());
  std::exit(1);
}

// The home store of server `n`, as bench::MakeUsers names it.
std::string Mdb(int n) { return "/o=Org/ou=Site/cn=Configuration/cn=Servers/cn=MX" + std::to_string(n); }

// The MailboxDN of user `g`, as bench::MakeUsers names it.
std::string MailboxDN(int g) { return "/o=Org/ou=Site/cn=Recipients/cn=user" + std::to_string(g); }

// The address book of the users of bench::MakeUsers; every `moveEvery`-th
// user's mailbox is on the next server (0: none moved).
void WriteDescription(const std::string& file, int users, int moveEvery) {
  std::ofstream out(file);
  out << "[container gal]\ndisplay-name = Global Address List\nglobal = yes\n"
      << "[store]\ndn = /o=Org/ou=Site/cn=Recipients/cn=admin\ndisplay-name = Admin\nrole = default\n";
  for (int g = 1; g <= users; ++g) {
    const bool moved = moveEvery > 0 && g % moveEvery == 0;
    out << "[user]\ndisplay-name = User " << g << " M\u00FCller\nemail-address = " << MailboxDN(g)
        << "\nsmtp-address = user" << g << "@example.com\nhome-mdb = " << Mdb((g % 8 + (moved ? 1 : 0)) % 8) << "\n";
  }
}

// Runs `args` through bench::RunChild; ends the benchmark when it fails.
bench::Cost Run(const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& environment, const std::string& output = "/dev/null") {
  bench::Cost cost;
  if (!bench::RunChild(args, input, environment, output, &cost)) Fail(args[0] + " failed");
  return cost;
}

std::string ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the server counted for the database: rows of UserConfig updated,
// transactions committed, sessions established.
struct Counts {
  long long updated = 0;
  long long committed = 0;
  long long sessions = 0;
};

// Transactions that ReadCounts' own session commits.
constexpr int kReaderTransactions = 2;

// Reads the counts in one psql session, once every other session of the
// database has ended: a server backend hands in its counts before it leaves
// pg_stat_activity. The session itself counts as one session and
// kReaderTransactions transactions in the next reading.
Counts ReadCounts(const std::map<std::string, std::string>& server, const std::string& database) {
  std::vector<std::string> args = bench::PsqlSession(server, database);
  args.insert(args.end(), {"-t", "-A", "-F", " ", "-c",
                           "DO $$BEGIN FOR i IN 1..3000 LOOP PERFORM pg_stat_clear_snapshot(); EXIT WHEN NOT EXISTS "
                           "(SELECT 1 FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                           "pg_backend_pid()); PERFORM pg_sleep(0.01); END LOOP; END$$",
                           "-c",
                           "SELECT t.n_tup_upd, d.xact_commit, d.sessions FROM pg_stat_user_tables t, "
                           "pg_stat_database d WHERE t.relname = 'userconfig' AND d.datname = current_database()"});
  const std::string file = "/tmp/morvale-bench-counts-" + std::to_string(getpid());
  Run(args, "", {bench::PsqlPassword(server)}, file);
  Counts counts;
  std::ifstream in(file);
  in >> counts.updated >> counts.committed >> counts.sessions;
  std::remove(file.c_str());
  return counts;
}

// The best cost of each part of a round.
struct Best {
  bench::Cost read, readWithStats, write, lookUps, lookUpsPerCall, updates, dump, moved, unchanged;
};

void Keep(bench::Cost* best, const bench::Cost& cost) { *best = bench::Least(*best, cost); }

// Everything a round needs.
struct Setup {
  int users = 0;
  int moveEvery = 0;
  std::string odbc;
  std::string rawSql;
  std::string statsSql;
  std::string profile;
  std::string folder;
  std::vector<std::string> environment;
  std::vector<std::string> dump;
  std::vector<std::string> update;
  std::map<std::string, std::string> server;
  std::string database;
};

// The mailbox names the address-book look-ups resolve, folded to lower
// case as the stand-in folds them.
std::vector<std::string> LookUpKeys(int users) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(users));
  for (int g = 1; g <= users; ++g) keys.push_back("/o=org/ou=site/cn=recipients/cn=user" + std::to_string(g));
  return keys;
}

// One round: the floor's parts and morvale's runs, each measured on its
// own. `dumpBytes` is the dump of the first -d run, which every later one
// must repeat.
void RunRound(const Setup& s, int round, std::string* dumpBytes, Best* best, bool countStatements) {
  std::string error;
  std::unique_ptr<bench::RawOdbc> raw = bench::RawOdbc::Connect(s.odbc, &error);
  if (!raw) Fail("raw connect: " + error);
  std::size_t bytes = 0, rows = 0;
  const bench::Cost read = bench::Measure([&] { rows = raw->ReadAllInBlocks(s.rawSql, &bytes); });
  if (rows != static_cast<std::size_t>(s.users)) Fail("raw ODBC read the wrong number of rows");
  // Open reads the users' statistics rows too, on a connection of their
  // own while the users' rows come in: so does this read.
  std::unique_ptr<bench::RawOdbc> second = bench::RawOdbc::Connect(s.odbc, &error);
  if (!second) Fail("raw connect: " + error);
  std::size_t statRows = 0, statBytes = 0;
  const bench::Cost readWithStats = bench::Measure([&] {
    std::thread stats([&] { statRows = second->ReadAllInBlocks(s.statsSql, &statBytes); });
    rows = raw->ReadAllInBlocks(s.rawSql, &bytes);
    stats.join();
  });
  second.reset();
  if (rows != static_cast<std::size_t>(s.users) || statRows != static_cast<std::size_t>(s.users)) {
    Fail("raw ODBC read the wrong number of rows with the statistics");
  }

  std::unique_ptr<bench::RawAddressBook> book = bench::RawAddressBook::Open(s.profile, &error);
  if (!book) Fail("raw SQLite: " + error);
  const std::vector<std::string> keys = LookUpKeys(s.users);
  bool found = true;
  using Reads = bench::RawAddressBook::Reads;
  const bench::Cost lookUps = bench::Measure([&] {
    for (const std::string& key : keys) found = book->LookUp(key, Reads::kOnePerUser) && found;
  });
  const bench::Cost lookUpsPerCall = bench::Measure([&] {
    for (const std::string& key : keys) found = book->LookUp(key, Reads::kOnePerCall) && found;
  });
  if (!found) Fail("raw SQLite did not find every user");
  book.reset();

  // The moved users get their stored ServerDN back, so that -u finds them
  // moved again.
  std::unique_ptr<bench::RawServerDNUpdate> update = bench::RawServerDNUpdate::Prepare(raw->ConnectionHandle(), &error);
  if (!update) Fail("raw UPDATE: " + error);
  std::vector<std::pair<int, std::string>> moved;
  for (int g = s.moveEvery; s.moveEvery > 0 && g <= s.users; g += s.moveEvery) moved.emplace_back(g, Mdb(g % 8));
  bool updated = true;
  const bench::Cost updates = bench::Measure([&] {
    for (const auto& [id, serverDN] : moved) updated = update->Run(id, serverDN) && updated;
  });
  if (!updated) Fail("a raw UPDATE failed");
  update.reset();
  raw.reset();

  const std::string dumpFile = s.folder + "/dump.txt";
  const bench::Cost dump = Run(s.dump, "Bench\n", s.environment, dumpFile);
  const std::string dumped = ReadWhole(dumpFile);
  if (dumpBytes->empty()) *dumpBytes = dumped;
  if (dumped != *dumpBytes) Fail("morvale -d wrote another dump than in the first round");
  const bench::Cost write = bench::Measure([&] {
    if (!bench::WriteFile(s.folder + "/raw-dump.txt", dumped)) Fail("raw write failed");
  });

  Counts before;
  if (countStatements) before = ReadCounts(s.server, s.database);
  const bench::Cost movedRun = Run(s.update, "Bench\n", s.environment, s.folder + "/update.txt");
  if (countStatements) {
    const Counts after = ReadCounts(s.server, s.database);
    // Less the reading session's own transactions and session.
    std::printf("morvale -u with %zu mailboxes moved: %lld rows updated, %lld transactions, %lld server sessions\n",
                moved.size(), after.updated - before.updated,
                after.committed - before.committed - kReaderTransactions, after.sessions - before.sessions - 1);
  }
  const bench::Cost unchanged = Run(s.update, "Bench\n", s.environment, s.folder + "/update-again.txt");

  std::printf("round %d: read %.0f, write %.0f, look-ups %.0f (a read per call %.0f), UPDATEs %.0f; -d %.0f (CPU "
              "%.0f), -u moved %.0f (CPU %.0f), -u %.0f (CPU %.0f) ms\n",
              round, read.wall * 1e3, write.wall * 1e3, lookUps.wall * 1e3, lookUpsPerCall.wall * 1e3,
              updates.wall * 1e3, dump.wall * 1e3,
              dump.cpu * 1e3, movedRun.wall * 1e3, movedRun.cpu * 1e3, unchanged.wall * 1e3, unchanged.cpu * 1e3);
  Keep(&best->read, read);
  Keep(&best->readWithStats, readWithStats);
  Keep(&best->write, write);
  Keep(&best->lookUps, lookUps);
  Keep(&best->lookUpsPerCall, lookUpsPerCall);
  Keep(&best->updates, updates);
  Keep(&best->dump, dump);
  Keep(&best->moved, movedRun);
  Keep(&best->unchanged, unchanged);
}

void PrintLine(const char* what, const bench::Cost& cost, const std::string& note = "") {
  std::printf("  %-34s wall %9.1f ms  CPU %9.1f ms  %s\n", what, cost.wall * 1e3, cost.cpu * 1e3, note.c_str());
}

void PrintRatio(const char* what, const bench::Cost& cost, const bench::Cost& floor, const char* note) {
  std::printf("  %-28s floor %7.0f / %7.0f ms  ratio wall %5.2f  CPU %5.2f  %s\n", what, floor.wall * 1e3,
              floor.cpu * 1e3, cost.wall / floor.wall, cost.cpu / floor.cpu, note);
}

// A floor made of several parts done one after another.
bench::Cost Sum(std::initializer_list<bench::Cost> parts) {
  bench::Cost total;
  for (const bench::Cost& part : parts) total += part;
  return total;
}

void PrintGoal(const char* what, const bench::Cost& cost, const bench::Cost& floor) {
  PrintRatio(what, cost, floor, "(goal: <= 1.50)");
}

void Report(const Setup& s, const Best& b, int rounds, const char* how, std::size_t dumpBytes, std::size_t moved) {
  std::printf("\nmorvale on a server with %d users, best of %d, %s\n", s.users, rounds, how);
  PrintLine("raw ODBC read of the users' rows", b.read);
  PrintLine("raw ODBC read, with statistics", b.readWithStats, "the users' statistics rows too, at once");
  PrintLine("raw write of the dump's bytes", b.write, std::to_string(dumpBytes) + " bytes");
  PrintLine("raw SQLite look-ups", b.lookUps, "4 per user, one read transaction");
  PrintLine("raw SQLite look-ups, per call", b.lookUpsPerCall, "4 per user, 3 read transactions");
  PrintLine("raw UPDATEs", b.updates, std::to_string(moved) + " users");
  PrintLine("morvale -d", b.dump, bench::PerOperation(b.dump, s.users) + " us per user");
  PrintLine("morvale -u, nothing moved", b.unchanged, bench::PerOperation(b.unchanged, s.users) + " us per user");
  PrintLine("morvale -u, mailboxes moved", b.moved, bench::PerOperation(b.moved, s.users) + " us per user");
  PrintGoal("morvale -d", b.dump, Sum({b.read, b.write}));
  PrintGoal("morvale -u, nothing moved", b.unchanged, Sum({b.read, b.lookUps}));
  PrintGoal("morvale -u, mailboxes moved", b.moved, Sum({b.read, b.lookUps, b.updates}));
  // For scale, no goal: the floor of -u whose look-ups read the file once
  // per call, as the stand-in's calls must.
  PrintRatio("morvale -u, nothing moved", b.unchanged, Sum({b.read, b.lookUpsPerCall}),
             "(floor reading once per call)");
  PrintRatio("morvale -u, mailboxes moved", b.moved, Sum({b.read, b.lookUpsPerCall, b.updates}),
             "(floor reading once per call)");
  // For scale, no goal: the floors whose read takes the users' statistics
  // rows too, as Open must, and whose look-ups read the file once per call.
  PrintRatio("morvale -d", b.dump, Sum({b.readWithStats, b.write}), "(floor reading the statistics too)");
  PrintRatio("morvale -u, nothing moved", b.unchanged, Sum({b.readWithStats, b.lookUpsPerCall}),
             "(the same, and once per call)");
  PrintRatio("morvale -u, mailboxes moved", b.moved, Sum({b.readWithStats, b.lookUpsPerCall, b.updates}),
             "(the same, and once per call)");
}

// The environment variable that keeps, across the run of this program
// again, the allocator settings (GLIBC_TUNABLES) it was started with:
// "-" when it was started without them.
constexpr char kGivenTunables[] = "MORVALE_BENCH_GIVEN_TUNABLES";

}  // namespace

int main(int argc, char** argv) {
  // The floor's process has its heap on huge pages as morvale has; each
  // morvale starts from the environment this program was given and asks
  // for them itself, as it does when a user runs it.
  if (std::getenv(kGivenTunables) == nullptr) {
    const char* given = std::getenv("GLIBC_TUNABLES");
    setenv(kGivenTunables, given != nullptr ? (std::string("=") + given).c_str() : "-", 1);
  }
  RunWithHugePagesForTheHeap(argv);
  const std::string givenTunables = std::getenv(kGivenTunables);
  int users = 100000;
  int rounds = 3;
  double changedPercent = 1;
  bool keep = false;
  std::string pin;
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--changed") == 0 && i + 1 < argc) {
      changedPercent = std::atof(argv[++i]);
    } else if (std::strncmp(argv[i], "--pin", 5) == 0) {
      pin = argv[i];
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else {
      plain.emplace_back(argv[i]);
    }
  }
  if (!plain.empty()) users = std::atoi(plain[0].c_str());
  if (plain.size() > 1) rounds = std::atoi(plain[1].c_str());

  Setup s;
  s.users = users;
  s.moveEvery = changedPercent > 0 ? static_cast<int>(100 / changedPercent) : 0;
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  auto start = Clock::now();
  if (!database || !database->Execute(bench::MakeUsers(users), &error)) Fail("no test database: " + error);
  std::printf("made %d users in %.1f s\n", users, std::chrono::duration<double>(Clock::now() - start).count());

  char folderPattern[] = "/tmp/morvale-bench.XXXXXX";
  if (mkdtemp(folderPattern) == nullptr) Fail("mkdtemp");
  s.folder = folderPattern;
  const std::string description = s.folder + "/bench.txt";
  WriteDescription(description, users, s.moveEvery);
  // A variable without "=" is removed from the child's environment.
  s.environment = {"MORVALE_MAPI_PROFILE_DIR=" + s.folder, "MORVALE_REGISTRY_DIR=" + s.folder, "LC_ALL=C.UTF-8",
                   "GLIBC_TUNABLES" + (givenTunables == "-" ? std::string() : givenTunables), kGivenTunables};
  const bench::Cost profile = Run({MORVALE_MAPI_PROFILE_TOOL, "Bench", description}, "", s.environment);
  std::printf("built the address book in %.1f s\n", profile.wall);
  s.profile = s.folder + "/Bench.mapi";

  s.server = bench::OdbcPairs(std::getenv("MORVALE_TEST_ODBC"));
  s.database = database->name();
  s.odbc = database->odbc_connection_string();
  const std::wstring wideList = UserListSql(false);
  s.rawSql.assign(wideList.begin(), wideList.end());
  for (int i = 0; i < 2; ++i) s.rawSql.replace(s.rawSql.find("= ?"), 3, "= 1");
  const std::wstring wideStats = ServerStatRowsSql(false);
  s.statsSql.assign(wideStats.begin(), wideStats.end());
  for (int i = 0; i < 2; ++i) s.statsSql.replace(s.statsSql.find("= ?"), 3, "= 1");
  const std::wstring& ado = database->ado_connection_string();
  const std::string connection(ado.begin(), ado.end());
  s.dump = {MORVALE_COMMAND, "-d", "-p", "Bench", "-c", connection};
  s.update = {MORVALE_COMMAND, "-u", "-p", "Bench", "-c", connection};

  std::string dumpBytes;
  const std::size_t moved = s.moveEvery > 0 ? static_cast<std::size_t>(users / s.moveEvery) : 0;
  const bench::Cost none{1e9, 1e9, 1e9};
  Best unpinned{none, none, none, none, none, none, none, none, none};
  for (int round = 1; round <= rounds; ++round) RunRound(s, round, &dumpBytes, &unpinned, round == 1);
  Report(s, unpinned, rounds, "unpinned", dumpBytes.size(), moved);

  if (!pin.empty()) {
    char* pinArgs[] = {argv[0], pin.data(), nullptr};
    int pinCount = 2;
    if (!bench::TakePinOption(&pinCount, pinArgs)) return 1;
    Best pinned{none, none, none, none, none, none, none, none, none};
    for (int round = 1; round <= rounds; ++round) RunRound(s, round, &dumpBytes, &pinned, false);
    Report(s, pinned, rounds, ("pinned (" + pin + ")").c_str(), dumpBytes.size(), moved);
  }

  if (keep) {
    // Left on the server, for the runs by hand.
    static_cast<void>(database.release());
    std::printf("\nkept the database %s, the profile and the last outputs in %s; for example\n"
                "  cd %s && echo Bench | env MORVALE_MAPI_PROFILE_DIR=. MORVALE_REGISTRY_DIR=. LC_ALL=C.UTF-8 %s -d -p "
                "Bench -c \"<the ADO connection string of that database>\" > dump-now.txt && cmp dump.txt "
                "dump-now.txt\n",
                s.database.c_str(), s.folder.c_str(), s.folder.c_str(), MORVALE_COMMAND);
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(s.folder, ignored);
  }
  return 0;
}
