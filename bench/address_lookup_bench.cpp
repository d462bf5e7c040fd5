// The address-book search (PMDatabaseSQLImp::GetAddressLookup) over
// 100,000 MbAddressLookup rows beside raw ODBC calls on the same driver and
// server, in one run, printing the ratios. The raw side runs the very text
// the object sends to PostgreSQL (the search's SQL through platform/ado's
// rewrite: LIKE as ILIKE, no table hint, no "dbo."), prepared once with its
// five pattern parameters bound once, the rows read in blocks of bound
// columns (bench/prepared_query_raw_odbc.h). Goal: at most 1.5 times raw,
// wall and CPU, for each of:
//
//   one token   a last name typed whole ("Steinhardtsen"): that name and
//               the few it is a prefix of, about seven rows;
//   two tokens  a first name and a last name without its ending ("Olga
//               Steinhardt"): about a dozen rows.
//
// The address book has the trigram indexes of the test schema, so that the
// server finds the rows as the configuration database's indexes do.
//
// Each call searches another person's name; the two sides alternate call
// by call, in five rounds reported by their median, in wall and the
// process's CPU time per call. The maps a search returns are freed
// untimed, as the caller's work.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster:
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg) build/rel/bench/address_lookup_bench [calls] [--pin[=N]]
// Default: 2000 calls per side and kind.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/prepared_query_raw_odbc.h"
#include "bench/raw_odbc.h"
#include "configdb/pm_database_for_tests.h"
#include "configdb/users/user_sql.h"
#include "platform/ado/dialect.h"
#include "platform/com/apartment.h"
#include "testing/test_database.h"

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 5;

// The people of the address book: row g (0 first) is first name
// kFirst[(g / 7) % 40] and last name kStem[g % 50] + kMiddle[(g / 50) % 20]
// + kEnd[(g / 1000) % 20], so that each of the 20,000 last names has five
// rows.
const std::vector<std::string> kFirst = {
    "Anna",   "Bruno", "Clara", "Daniel", "Emma",   "Felix",  "Greta", "Hans",  "Ida",   "Jonas",
    "Karla",  "Lukas", "Marta", "Niko",   "Olga",   "Paul",   "Rita",  "Stefan", "Tina", "Uwe",
    "Vera",   "Walter", "Xenia", "Yann",  "Zoe",    "Albert", "Berta", "Carl",  "Doris", "Erik",
    "Frieda", "Georg", "Helga", "Igor",   "Julia",  "Kurt",   "Lena",  "Max",   "Nora",  "Otto"};
const std::vector<std::string> kStem = {
    "Bau",   "Berg",  "Brand", "Dorn",  "Eck",   "Feld",  "Franz", "Gold",  "Hahn",  "Hof",
    "Jung",  "Kamm",  "Klein", "Kron",  "Lang",  "Lind",  "Mohr",  "Neu",   "Ost",   "Pohl",
    "Rau",   "Roth",  "Sand",  "Stein", "Wolf",  "Adler", "Busch", "Dietz", "Engel", "Fink",
    "Graf",  "Haas",  "Horn",  "Kaiser", "Keller", "Koch", "Krause", "Lorenz", "Maier", "Nagel",
    "Otte",  "Pfaff", "Quast", "Reuter", "Sauer", "Seidel", "Thiel", "Vogt",  "Weber", "Ziegler"};
const std::vector<std::string> kMiddle = {"er",   "mann", "ert",  "ler",   "hardt", "wald",  "berg",
                                          "feld", "stein", "horn", "bach", "dorf",  "hof",   "ke",
                                          "rich", "land", "mayer", "schmidt", "born", "thal"};
const std::vector<std::string> kEnd = {"",    "a",  "e",   "i",   "o",   "y",   "el",  "en",  "us",  "is",
                                       "ow",  "ski", "sen", "son", "ov",  "ez",  "ard", "ier", "ing", "ius"};

std::string SqlArray(const std::vector<std::string>& names) {
  std::string array = "ARRAY[";
  for (std::size_t i = 0; i < names.size(); ++i) array += (i > 0 ? ",'" : "'") + names[i] + "'";
  return array + "]";
}

std::string FirstName(int g) { return kFirst[static_cast<std::size_t>(g / 7 % 40)]; }
std::string LastName(int g) {
  return kStem[static_cast<std::size_t>(g % 50)] + kMiddle[static_cast<std::size_t>(g / 50 % 20)] +
         kEnd[static_cast<std::size_t>(g / 1000 % 20)];
}

// The address book: eight rows in nine are the organisation's
// (ServerConfigId NULL; at most one of the five of a last name is not),
// each with the columns a directory fills.
std::string Rows() {
  const std::string first = "(" + SqlArray(kFirst) + ")[g / 7 % 40 + 1]";
  const std::string last = "(" + SqlArray(kStem) + ")[g % 50 + 1] || (" + SqlArray(kMiddle) +
                           ")[g / 50 % 20 + 1] || (" + SqlArray(kEnd) + ")[g / 1000 % 20 + 1]";
  return "INSERT INTO MbAddressLookup (ServerConfigId, UserName, Salutation, DisplayName, FirstName, LastName, "
         "JobTitle, WorkEmail, WorkPhone, WorkFAX, MobilePhone, CompanyName, Address1, City, State, PostalCode, "
         "Country, Department, Office) "
         "SELECT CASE WHEN g % 9 = 8 THEN 1 END, lower(left(f, 1) || l) || g, CASE WHEN g % 2 = 0 THEN 'Ms' ELSE "
         "'Mr' END, f || ' ' || l, f, l, 'Engineer', lower(f || '.' || l) || g || '@example.com', '+49 30 ' || "
         "(1000000 + g), '+49 30 9999', '+49 170 ' || (2000000 + g), 'Company ' || (g % 50), g || ' Main Street', "
         "'Berlin', 'BE', lpad((10000 + g % 900)::text, 5, '0'), 'Germany', 'Dept ' || (g % 30), 'Room ' || (g % "
         "400) FROM (SELECT g, " +
         first + " AS f, " + last + " AS l FROM generate_series(0, " + std::to_string(kRows - 1) +
         ") g) people;"
         "ANALYZE MbAddressLookup";
}

// Collects the cost of each side's calls into kRounds rounds.
struct Sides {
  explicit Sides(int calls) : perRound(std::max(1, calls / kRounds)), raw(kRounds), ours(kRounds) {}
  void Add(int call, const bench::Cost& rawCost, const bench::Cost& ourCost, long rows) {
    const int round = std::min(call / perRound, kRounds - 1);
    raw[round] += rawCost;
    ours[round] += ourCost;
    found += rows;
    ++calls;
  }
  void Print(const char* what) const {
    const bench::Cost rawCost = bench::MedianOf(raw);
    const bench::Cost ourCost = bench::MedianOf(ours);
    std::printf("%-11s raw ODBC %s   GetAddressLookup %s   ratio %.2f wall, %.2f cpu (goal <= 1.5); %.1f rows a "
                "call\n",
                what, bench::PerOperation(rawCost, perRound).c_str(), bench::PerOperation(ourCost, perRound).c_str(),
                ourCost.wall / rawCost.wall, ourCost.cpu / rawCost.cpu,
                calls > 0 ? static_cast<double>(found) / calls : 0.0);
  }
  int perRound;
  std::vector<bench::Cost> raw;
  std::vector<bench::Cost> ours;
  long found = 0;
  long calls = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int calls = argc > 1 ? std::max(kRounds, std::atoi(argv[1])) : 2000;
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database || !database->Execute("INSERT INTO ServerConfig (Id, ServiceName) VALUES (1, 'Bench');"
                                      "INSERT INTO GlobalSettings (Container) VALUES ('Site');" +
                                          Rows(),
                                      &error)) {
    std::fprintf(stderr, "address_lookup_bench: no test database: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<bench::RawOdbc> connection = bench::RawOdbc::Connect(database->odbc_connection_string(), &error);
  if (!connection) {
    std::fprintf(stderr, "address_lookup_bench: raw connect: %s\n", error.c_str());
    return 1;
  }
  using Param = bench::PreparedQuery::Param;
  std::unique_ptr<bench::PreparedQuery> raw[2];
  for (int two = 0; two < 2; ++two) {
    const std::wstring sql = ado::RewriteSql(AddressLookupSql(false, two != 0, false), ado::Dialect::PostgreSql);
    raw[two] = bench::PreparedQuery::Prepare(*connection, std::string(sql.begin(), sql.end()),
                                             std::vector<Param>(5, Param::kText), &error);
    if (!raw[two]) {
      std::fprintf(stderr, "address_lookup_bench: cannot prepare: %s\n", error.c_str());
      return 1;
    }
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::wstring& ado = database->ado_connection_string();
  const std::string connectionString(ado.begin(), ado.end());
  DatabasePtr db = NewDatabase();
  if (!db->Open(0, 0, connectionString.c_str(), 4, nullptr, "Bench", false, false, 0, nullptr, false, 0)) {
    std::fprintf(stderr, "address_lookup_bench: Open failed\n");
    return 1;
  }

  // One search of each kind per call, another person each call; the first
  // calls warm plans and caches.
  constexpr int kWarmUp = 100;
  Sides one(calls), two(calls);
  std::size_t bytes = 0;
  bool ok = true;
  for (int i = 0; i < kWarmUp + one.perRound * kRounds && ok; ++i) {
    // A person of the organisation's rows whose last name has an ending
    // (a name without one is a prefix of twenty).
    int g = static_cast<int>((static_cast<long>(i) * 7919) % kRows);
    while (g % 9 == 8 || g / 1000 % 20 == 0) g = (g + 1) % kRows;
    const std::string last = LastName(g);
    // The last name without its ending: a prefix of twenty last names.
    const std::string lastStart =
        kStem[static_cast<std::size_t>(g % 50)] + kMiddle[static_cast<std::size_t>(g / 50 % 20)];
    const std::string first = FirstName(g);
    for (int kind = 0; kind < 2 && ok; ++kind) {
      const std::string search = kind == 0 ? last : first + " " + lastStart;
      const std::wstring wide(search.begin(), search.end());
      if (kind == 0) {
        for (std::size_t p = 0; p < 5; ++p) raw[0]->SetText(p, last + "%");
      } else {
        // The order GetAddressLookup binds them: A, B, B, A, "A B".
        const std::string a = first + "%";
        const std::string b = lastStart + "%";
        const std::string patterns[] = {a, b, b, a, first + "% " + b};
        for (std::size_t p = 0; p < 5; ++p) raw[1]->SetText(p, patterns[p]);
      }
      long rawRows = 0;
      std::list<ADLMap*> maps;
      const bench::Cost a = bench::Measure([&] { rawRows = raw[kind]->Run(&bytes); });
      const bench::Cost b =
          bench::Measure([&] { ok = rawRows > 0 && db->GetAddressLookup(wide.c_str(), nullptr, maps, false); });
      ok = ok && maps.size() == static_cast<std::size_t>(rawRows);
      for (ADLMap* map : maps) delete map;
      if (i >= kWarmUp) (kind == 0 ? one : two).Add(i - kWarmUp, a, b, rawRows);
    }
  }
  db->Close();
  if (!ok) {
    std::fprintf(stderr, "address_lookup_bench: a search failed or the sides found different rows %s\n",
                 raw[0]->Error().c_str());
    return 1;
  }
  std::printf("%d MbAddressLookup rows; %d calls per side and kind, median of %d rounds; per call wall us / cpu us\n",
              kRows, one.perRound * kRounds, kRounds);
  one.Print("one token");
  two.Print("two tokens");
  return 0;
}
