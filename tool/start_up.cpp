/*
 * Builds the process-wide objects in a fixed order, each as a function-local static or through its
 * accessor, and after each tells an optional observer its row number. Telling also registers an
 * atexit hook, so the observer hears of the row again at exit. Exit runs handlers and static
 * destructors in reverse order of registration, so the rows are torn down bottom-up.
 */
#include "tool/start_up.h"

#include <atomic>
#include <cstdlib>

#include "db/connection_pool.h"
#include "db/odbc_database.h"
#include "db/report_environment_db.h"
#include "diagnostics/debug_file.h"
#include "diagnostics/debug_logger.h"
#include "diagnostics/instance_counter.h"
#include "diagnostics/symbol_engine.h"
#include "foundation/caches.h"
#include "foundation/charset_table.h"
#include "foundation/qoru.h"
#include "foundation/thread_name_registry.h"
#include "foundation/zev_string.h"
#include "platform/win32/codepage.h"

namespace {

// Index 0 is empty so a row number picks its name directly; rows run 1 to 18.
constexpr const char* kRowNames[] = {
    "",
    "name cache",
    "expiring cache",
    "crypto engine",
    "code-page flag",
    "charset table",
    "first instance counter",
    "debug logger",
    "thread-name registry",
    "second instance counter",
    "instance counters' lock",
    "symbol engine",
    "third instance counter",
    "change-history operation codes",
    "device property tables",
    "connection pool",
    "user-delete table map",
    "record-layer database object",
    "user-delete lock",
};

std::atomic<StartUpObserver> observer{nullptr};

// Right before row `Row`'s destruction at exit (registered right after the
// row was built).
template <int Row>
void RowExit() {
  if (StartUpObserver tell = observer.load()) tell(Row, kRowNames[Row], false);
}

// Row `Row` is built: the observer is told, and told again at its exit.
template <int Row>
void Built() {
  StartUpObserver tell = observer.load();
  if (tell == nullptr) return;
  tell(Row, kRowNames[Row], true);
  // Registered after the row's own destructor, so at exit the observer is told before that
  // destructor runs.
  std::atexit(RowExit<Row>);
}

void UnloadCryptoEngine() { Qoru::Unload(); }

void BuildRows() {
  static NameCache nameCache;
  Built<1>();
  static ExpiringCache expiringCache;
  Built<2>();
  // Row 3's teardown is this unload, registered here.
  std::atexit(UnloadCryptoEngine);
  Built<3>();
  ProcessUsesCp1252 = GetACP() == 1252;
  Built<4>();
  static CharsetTable charsets;
  Built<5>();
  static InstanceCounter firstCounter;
  Built<6>();
  GetDebugLogger();
  Built<7>();
  ThreadNameRegistry::Instance();
  Built<8>();
  static InstanceCounter secondCounter;
  Built<9>();
  Built<10>();
  static SymbolEngine symbols;
  Built<11>();
  static InstanceCounter thirdCounter;
  Built<12>();
  Built<13>();
  Built<14>();
  GetConnectionPool();
  Built<15>();
  Built<16>();
  GetProcessODBCDatabase();
  Built<17>();
  Built<18>();
}

}  // namespace

GlobalObjects::GlobalObjects(StartUpObserver startUpObserver) {
  // Only the first GlobalObjects builds anything; later objects skip this, and their observer is
  // ignored.
  static const bool built = [startUpObserver] {
    observer.store(startUpObserver);
    BuildRows();
    InstallEnvironmentReport();
    InstallDatabaseEnvironmentReport();
    return true;
  }();
  (void)built;
}

// Runs for every GlobalObjects, not only the first.
GlobalObjects::~GlobalObjects() { GetDebugLogger().Stop(); }
