// The device object's reconciliation of an unchanged user (its configuration
// message and its cached row agree since the previous run) beside the raw
// work it cannot avoid, in one run, printing the ratios:
//
//   reconcile  PagerImp::SyncWithDatabase on the loaded configuration
//              message;
//   reload     PagerImp::Reload: the message read again by its property
//              store (opened again and read over its whole tag list), then
//              reconciled;
//   raw        IMAPIProp::GetProps of the properties the reconciliation
//              reads, on the user's configuration message kept open, and
//              one copy of the user's cached record
//              (PMDatabase::GetUserConfigRecord, as the reconciliation
//              takes it);
//   floor      what a reload cannot avoid through the messaging stand-in:
//              the message opened again (IMAPIFolder::OpenEntry) and read
//              over the configuration message's whole tag list, and the
//              record copy.
//
// Goal: reconcile and reload each at most 1.5 times raw, wall and CPU, and
// no statement sent to the server by either (every statement is counted
// where it leaves for the ODBC driver, and named when there is one). The
// reload is also put beside its floor.
//
// The users are those of bench/bench_server.h (every column a user row
// carries in practice filled), each with a mailbox of its own in one
// profile of the messaging stand-in. Each device object is opened with a
// new configuration message, which receives the database's values, and
// reconciled until nothing changes. The sides then alternate pass by pass
// over the users, each first in turn, in five rounds reported by their
// median; wall time and the process's CPU time per call.
//
// Run by hand on a Release build, with a server from scripts/pg-cluster
// (used only to set up: the measured calls send nothing):
//   MORVALE_TEST_ODBC=$(scripts/pg-cluster start /tmp/pg) build/rel/bench/reconcile_bench [calls] [--pin[=N]]
// Default: 20000 calls per side.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "bench/measure.h"
#include "configdb/pm_database.h"
#include "configdb/users/statement_tap_for_tests.h"
#include "device/pager_imp.h"
#include "platform/com/apartment.h"
#include "platform/com/com_ptr.h"
#include "platform/mapi/mapi.h"
#include "platform/mapi/session_fixture_for_tests.h"
#include "records/pager_record.h"
#include "testing/registry_fixture.h"
#include "testing/scripted_backend.h"
#include "testing/test_database.h"

namespace {

constexpr int kUsers = 100;
constexpr int kRounds = 5;
constexpr char kProfile[] = "Bench";

// The configuration message's properties that the reconciliation reads,
// in the order it reads them.
SizedSPropTagArray(37, kReconciledTags) = {
    37,
    {0x60100102,                                                                 // device id
     0x60060003, 0x60070003, 0x60210003, 0x600A0003, 0x603A0003, 0x602D0003,   // the shared flags
     0x601D001F,                                                                 // auto signature
     0x60230003, 0x60260003, 0x60430003, 0x60810102, 0x60370102,               // calendar .. ack data
     0x6086001E, 0x60870003, 0x60040102, 0x60920102, 0x60030102, 0x60910102,   // directives, refresh, keys
     0x60020102, 0x60900102, 0x600B0003,                                       // pending keys, key date
     0x60270040, 0x6015001E, 0x6016001E, 0x6082001E, 0x601C001E, 0x60220003,   // activation .. folders
     0x60240003, 0x60250040, 0x603B0102, 0x603E0003, 0x6046001F, 0x60420003,   // .. store name, personal
     0x60440003, 0x60700003, 0x60800003}};                                     // .. ref id

std::string MailboxDn(int user) { return "/o=Org/ou=Site/cn=Recipients/cn=user" + std::to_string(user); }

// The administrator's store and one mailbox per user.
std::string Organisation(int users) {
  std::string text = "[store]\ndn = /o=Org/cn=admin\ndisplay-name = Admin\nrole = default\n";
  for (int n = 1; n <= users; ++n) {
    text += "[store]\ndn = " + MailboxDn(n) + "\ndisplay-name = Mailbox - User " + std::to_string(n) + "\n";
  }
  return text;
}

void Fail(const char* what) {
  std::fprintf(stderr, "reconcile_bench: %s\n", what);
  std::exit(1);
}

// The profile's default store, opened for writing.
_com_ptr_t<IMsgStore> DefaultStore(IMAPISession* session) {
  IMAPITable* raw = nullptr;
  if (session->GetMsgStoresTable(0, &raw) != S_OK) return nullptr;
  _com_ptr_t<IMAPITable> table(raw, false);
  SizedSPropTagArray(2, columns) = {2, {PR_DEFAULT_STORE, PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  if (HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK) {
    return nullptr;
  }
  morvale::testing::MapiRows owned(rows);
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue* values = rows->aRow[i].lpProps;
    if (values[0].ulPropTag != PR_DEFAULT_STORE || values[0].Value.b == 0) continue;
    IMsgStore* store = nullptr;
    if (session->OpenMsgStore(0, values[1].Value.bin.cb, reinterpret_cast<LPENTRYID>(values[1].Value.bin.lpb),
                              nullptr, MDB_WRITE, &store) != S_OK) {
      return nullptr;
    }
    return _com_ptr_t<IMsgStore>(store, false);
  }
  return nullptr;
}

// The mailbox of distinguished name `dn`, opened by name as a host opens a
// user's store.
_com_ptr_t<IMsgStore> MailboxStore(IMAPISession* session, IExchangeManageStore* manage, const std::string& dn) {
  ULONG size = 0;
  LPENTRYID id = nullptr;
  if (manage->CreateStoreEntryID(nullptr, const_cast<char*>(dn.c_str()), OPENSTORE_USE_ADMIN_PRIVILEGE, &size,
                                 &id) != S_OK) {
    return nullptr;
  }
  morvale::testing::MapiBuffer<ENTRYID> entry(id);
  IMsgStore* store = nullptr;
  if (session->OpenMsgStore(0, size, id, nullptr, MDB_WRITE, &store) != S_OK) return nullptr;
  return _com_ptr_t<IMsgStore>(store, false);
}

// The configuration message of `pager`, opened read-only in `store`.
_com_ptr_t<IMessage> ConfigMessage(IMsgStore* store, PagerImp* pager) {
  std::uint8_t* block = nullptr;
  std::uint32_t size = 0;
  if (!pager->GetConfigEntryId(&block, &size)) return nullptr;
  std::unique_ptr<std::uint8_t[]> entryId(block);
  ULONG type = 0;
  IUnknown* object = nullptr;
  if (store->OpenEntry(size, reinterpret_cast<LPENTRYID>(block), nullptr, 0, &type, &object) != S_OK ||
      type != MAPI_MESSAGE) {
    UlRelease(object);
    return nullptr;
  }
  return _com_ptr_t<IMessage>(static_cast<IMessage*>(object), false);
}

void Report(const char* what, const bench::Cost& side, const char* peer, const bench::Cost& raw, double calls,
            bool goal) {
  std::printf("%-10s %s   %-6s %s   ratio %.2f wall, %.2f cpu%s\n", what, bench::PerOperation(side, calls).c_str(),
              peer, bench::PerOperation(raw, calls).c_str(), side.wall / raw.wall, side.cpu / raw.cpu,
              goal ? " (goal <= 1.5)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int calls = argc > 1 ? std::max(kRounds * kUsers, std::atoi(argv[1])) : 20000;
  morvale::testing::ScopedRegistryDirectory registry;
  morvale::testing::ScopedMapiProfileDirectory profiles;
  if (profiles.Build(kProfile, Organisation(kUsers), true).empty()) Fail("the profile cannot be built");

  // Every statement of the database object goes through the tap.
  StatementTap tap;
  ado::ScopedDriver driver(&tap);
  std::string error;
  std::unique_ptr<morvale::testing::TestDatabase> database = morvale::testing::TestDatabase::Create(&error);
  if (!database || !database->Execute(bench::MakeUsers(kUsers), &error)) {
    std::fprintf(stderr, "reconcile_bench: no test database: %s\n", error.c_str());
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::wstring& ado = database->ado_connection_string();
  const std::string connectionString(ado.begin(), ado.end());
  PMDatabase* db = CreatePMDatabase();
  if (!db->Open(0, 0, connectionString.c_str(), 4, nullptr, "Bench", false, false, 0, nullptr, true, 0)) {
    Fail("Open failed");
  }
  std::vector<PagerImp*> pagers;
  Pager* pager = nullptr;
  for (bool found = db->Seek(1, &pager, 0, nullptr); found && pager != nullptr; found = db->Seek(2, &pager, 0, nullptr)) {
    pagers.push_back(pager->GetPagerImp());
  }
  if (pagers.size() != static_cast<std::size_t>(kUsers)) Fail("not every user is cached");

  if (MAPIInitialize(nullptr) != S_OK) Fail("MAPIInitialize failed");
  int failed = 0;
  {
    IMAPISession* rawSession = nullptr;
    if (MAPILogonEx(0, const_cast<char*>(kProfile), nullptr,
                    MAPI_NO_MAIL | MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE | MAPI_NEW_SESSION, &rawSession) != S_OK) {
      Fail("MAPILogonEx failed");
    }
    _com_ptr_t<IMAPISession> session(rawSession, false);
    _com_ptr_t<IMsgStore> admin = DefaultStore(session);
    _com_ptr_t<IExchangeManageStore> manage;
    if (!admin || admin->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manage)) != S_OK) {
      Fail("no store administration");
    }

    // Each user's mailbox with a new configuration message that took the
    // database's values, reconciled until nothing changes; the raw side's
    // message kept open.
    std::vector<_com_ptr_t<IMsgStore>> stores;
    std::vector<_com_ptr_t<IMessage>> messages;
    for (std::size_t i = 0; i < pagers.size(); ++i) {
      PagerImp* imp = pagers[i];
      int user = 0;
      if (!db->GetUserId(imp, &user)) Fail("a user has no id");
      stores.push_back(MailboxStore(session, manage, MailboxDn(user)));
      if (!stores.back()) Fail("a mailbox cannot be opened");
      if (imp->Open(stores.back(), true, false) != Pager::kOpened) Fail("a device object cannot be opened");
      int runs = 0;
      while (imp->SyncWithDatabase(false)) {
        if (++runs == 3 || !imp->SaveChanges()) Fail("a user does not settle");
      }
      messages.push_back(ConfigMessage(stores.back(), imp));
      if (!messages.back()) Fail("a configuration message cannot be opened");
    }
    ULONG held = 0;
    {
      ULONG count = 0;
      LPSPropValue values = nullptr;
      if (messages[0]->GetProps(reinterpret_cast<LPSPropTagArray>(&kReconciledTags), 0, &count, &values) != S_OK &&
          values == nullptr) {
        Fail("GetProps failed");
      }
      for (ULONG i = 0; i < count; ++i) held += PROP_TYPE(values[i].ulPropTag) != PT_ERROR ? 1 : 0;
      MAPIFreeBuffer(values);
    }

    const auto reconcile = [&](std::size_t i) {
      if (pagers[i]->SyncWithDatabase(false)) ++failed;
    };
    const auto reload = [&](std::size_t i) {
      if (!pagers[i]->Reload()) ++failed;
    };
    PagerRecord record(nullptr, 0);
    const auto raw = [&](std::size_t i) {
      ULONG count = 0;
      LPSPropValue values = nullptr;
      const HRESULT hr =
          messages[i]->GetProps(reinterpret_cast<LPSPropTagArray>(&kReconciledTags), 0, &count, &values);
      MAPIFreeBuffer(values);
      if (FAILED(hr) || !db->GetUserConfigRecord(pagers[i], &record)) ++failed;
    };
    const auto reopenAndRead = [&](std::size_t i) {
      messages[i] = ConfigMessage(stores[i], pagers[i]);
      ULONG count = 0;
      LPSPropValue values = nullptr;
      const HRESULT hr = !messages[i] ? E_FAIL
                                      : messages[i]->GetProps(const_cast<LPSPropTagArray>(HandheldConfigTags()), 0,
                                                              &count, &values);
      MAPIFreeBuffer(values);
      if (FAILED(hr) || !db->GetUserConfigRecord(pagers[i], &record)) ++failed;
    };
    const auto pass = [&](const auto& side) {
      return bench::Measure([&] {
        for (std::size_t i = 0; i < pagers.size(); ++i) side(i);
      });
    };

    for (int warm = 0; warm < 3; ++warm) {
      pass(reconcile);
      pass(reload);
      pass(raw);
      pass(reopenAndRead);
    }
    if (failed != 0) Fail("a user changed or a read failed while warming up");
    tap.Take();
    const int passesPerRound = std::max(1, calls / kRounds / kUsers);
    std::vector<bench::Cost> reconciles(kRounds), reloads(kRounds), raws(kRounds), floors(kRounds);
    for (int round = 0; round < kRounds; ++round) {
      for (int p = 0; p < passesPerRound; ++p) {
        // Each side first in turn.
        for (int side = 0; side < 4; ++side) {
          switch ((p + side) % 4) {
            case 0:
              reconciles[round] += pass(reconcile);
              break;
            case 1:
              reloads[round] += pass(reload);
              break;
            case 2:
              raws[round] += pass(raw);
              break;
            default:
              floors[round] += pass(reopenAndRead);
              break;
          }
        }
      }
    }
    const std::vector<SentStatement> sent = tap.Take();

    const double perRound = static_cast<double>(passesPerRound) * kUsers;
    std::printf("%d users, %d calls per side, median of %d rounds; per call wall us / cpu us\n", kUsers,
                static_cast<int>(perRound) * kRounds, kRounds);
    std::printf("raw: GetProps of %u properties (%lu held by the message) and one cached-record copy\n",
                static_cast<unsigned>(kReconciledTags.cValues), static_cast<unsigned long>(held));
    const bench::Cost rawCost = bench::MedianOf(raws);
    const bench::Cost reloadCost = bench::MedianOf(reloads);
    Report("reconcile", bench::MedianOf(reconciles), "raw", rawCost, perRound, true);
    Report("reload", reloadCost, "raw", rawCost, perRound, true);
    Report("reload", reloadCost, "floor", bench::MedianOf(floors), perRound, false);
    std::printf("statements sent by reconcile and reload: %zu\n", sent.size());
    for (const SentStatement& statement : sent) {
      std::printf("  %s\n", std::string(statement.text.begin(), statement.text.end()).c_str());
    }
    if (!sent.empty()) failed += static_cast<int>(sent.size());
    for (PagerImp* imp : pagers) imp->Close();
    messages.clear();
    stores.clear();
  }
  MAPIUninitialize();
  ReleasePMDatabase(db);
  if (failed != 0) std::fprintf(stderr, "reconcile_bench: %d calls changed something or failed\n", failed);
  return failed == 0 ? 0 : 1;
}
