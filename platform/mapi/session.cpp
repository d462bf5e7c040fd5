// MAPIInitialize, MAPIUninitialize, MAPILogonEx and the session object.
#include <atomic>
#include <memory>
#include <string>

#include "platform/mapi/internal/address_book.h"
#include "platform/mapi/internal/entry_id.h"
#include "platform/mapi/internal/notifications.h"
#include "platform/mapi/internal/object_base.h"
#include "platform/mapi/internal/store.h"
#include "platform/mapi/internal/text.h"
#include "platform/mapi/profile_directory.h"

namespace mapi_internal {
namespace {

// Counts MAPIInitialize calls not yet matched by MAPIUninitialize. Being atomic, concurrent calls
// do not lose updates.
std::atomic<LONG> initializations{0};

}  // namespace

LONG Initializations() { return initializations.load(); }

namespace {

class Session final : public MapiObject<IMAPISession> {
 public:
  explicit Session(std::shared_ptr<Context> context) : MapiObject(std::move(context)) {}

  HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    auto hold = Enter();
    return LastError(hResult, ulFlags, lppMAPIError);
  }

  HRESULT GetMsgStoresTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
    auto hold = Enter();
    // An injected failure comes before the parameter checks, so a test can force any code even
    // when the out pointer is null.
    if (const HRESULT hr = Injected("IMAPISession::GetMsgStoresTable")) return hr;
    if (lppTable == nullptr) return MAPI_E_INVALID_PARAMETER;
    *lppTable = nullptr;
    // MAPI_UNICODE is the only flag accepted; it selects the string form of the table.
    if ((ulFlags & ~MAPI_UNICODE) != 0) return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    *lppTable = NewTable(context_, NewStoresTableSource(context_), (ulFlags & MAPI_UNICODE) != 0);
    return S_OK;
  }

  HRESULT OpenMsgStore(ULONG_PTR, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                       ULONG ulFlags, LPMDB* lppMDB) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IMAPISession::OpenMsgStore")) return hr;
    if (lppMDB == nullptr) return MAPI_E_INVALID_PARAMETER;
    *lppMDB = nullptr;
    constexpr ULONG kKnown = MDB_NO_DIALOG | MDB_WRITE | MDB_TEMPORARY | MDB_NO_MAIL | MDB_ONLINE |
                             MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS;
    if ((ulFlags & ~kKnown) != 0) return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    if (FAILED(CheckInterface<IMsgStore>(lpInterface))) {
      return Fail(MAPI_E_INTERFACE_NOT_SUPPORTED, "a store is an IMsgStore");
    }
    ParsedEntryId entry;
    HRESULT hr = ParseEntryId(lpEntryID, cbEntryID, &entry);
    // An entry identifier that parses but names something other than a store is treated as invalid
    // too.
    if (SUCCEEDED(hr) && entry.kind != ParsedEntryId::Kind::kStore) hr = MAPI_E_INVALID_ENTRYID;
    if (FAILED(hr)) return Fail(hr, "not a store's entry identifier");
    StoreInfo store;
    Failure failure;
    // The store is looked up by the name carried in the entry identifier.
    hr = LoadStoreByName(*context_->db, entry.name, &store, &failure);
    if (FAILED(hr)) return Fail(failure);
    // The store can be written when MDB_WRITE or MAPI_BEST_ACCESS was given; otherwise it is
    // read-only.
    store.writable = (ulFlags & (MDB_WRITE | MAPI_BEST_ACCESS)) != 0;
    *lppMDB = NewMsgStore(context_, std::move(store));
    return S_OK;
  }

  HRESULT OpenAddressBook(ULONG_PTR, LPCIID lpInterface, ULONG ulFlags,
                          LPADRBOOK* lppAdrBook) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IMAPISession::OpenAddressBook")) return hr;
    if (lppAdrBook == nullptr) return MAPI_E_INVALID_PARAMETER;
    *lppAdrBook = nullptr;
    if ((ulFlags & ~(AB_NO_DIALOG | MAPI_DEFERRED_ERRORS)) != 0) {
      return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    }
    if (FAILED(CheckInterface<IAddrBook>(lpInterface))) {
      return Fail(MAPI_E_INTERFACE_NOT_SUPPORTED, "the address book is an IAddrBook");
    }
    *lppAdrBook = NewAddrBook(context_);
    return S_OK;
  }
};

}  // namespace
}  // namespace mapi_internal

HRESULT MAPIInitialize(LPVOID lpMapiInit) {
  if (const HRESULT hr = mapi_internal::InjectedFailure("MAPIInitialize")) return hr;
  // lpMapiInit is optional. When it is given, its version must match and only the three listed
  // flags may be set.
  if (lpMapiInit != nullptr) {
    const auto* init = static_cast<const MAPIINIT_0*>(lpMapiInit);
    if (init->ulVersion != MAPI_INIT_VERSION) return MAPI_E_VERSION;
    if ((init->ulFlags & ~(MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NO_COINIT | MAPI_NT_SERVICE)) != 0) {
      return MAPI_E_UNKNOWN_FLAGS;
    }
  }
  mapi_internal::initializations.fetch_add(1);
  return S_OK;
}

void MAPIUninitialize() {
  LONG count = mapi_internal::initializations.load();
  // The compare-exchange loop decrements only while the count is positive, so extra calls leave it
  // at 0. Afterwards count holds the value before the decrement: going from 1 to 0 leaves count ==
  // 1.
  while (count > 0 && !mapi_internal::initializations.compare_exchange_weak(count, count - 1)) {
  }
  // The last one ends the notification dispatchers of the sessions let go,
  // so that none runs on into the program's exit.
  if (count == 1) mapi_internal::JoinReleasedDispatchers();
}

HRESULT MAPILogonEx(ULONG_PTR, LPTSTR lpszProfileName, LPTSTR, ULONG flFlags,
                    LPMAPISESSION* lppSession) {
  using namespace mapi_internal;
  if (const HRESULT hr = InjectedFailure("MAPILogonEx")) return hr;
  if (lppSession == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppSession = nullptr;
  // Logon requires at least one MAPIInitialize not yet undone.
  if (initializations.load() <= 0) return MAPI_E_NOT_INITIALIZED;
  constexpr ULONG kKnown = MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_ALLOW_OTHERS |
                           MAPI_EXPLICIT_PROFILE | MAPI_EXTENDED | MAPI_USE_DEFAULT |
                           MAPI_FORCE_DOWNLOAD | MAPI_SERVICE_UI_ALWAYS | MAPI_NO_MAIL |
                           MAPI_PASSWORD_UI | MAPI_UNICODE;
  if ((flFlags & ~kKnown) != 0) return MAPI_E_UNKNOWN_FLAGS;

  std::string name;
  if (lpszProfileName != nullptr) {
    // MAPI_UNICODE decides whether the profile name pointer is read as wide text.
    name = (flFlags & MAPI_UNICODE) != 0
               ? Utf8FromWide(reinterpret_cast<const wchar_t*>(lpszProfileName))
               : Utf8FromAnsi(lpszProfileName);
  }
  // A null or empty profile name falls back to the default profile name.
  if (name.empty()) name = mapi_profile::DefaultProfileName();
  std::string path;
  if (!mapi_profile::ProfilePath(name, &path)) return MAPI_E_LOGON_FAILED;

  auto context = std::make_shared<Context>();
  context->path = path;
  Failure failure;
  // Opening the database or checking the profile can both fail; the details in failure are
  // dropped, and the caller sees only MAPI_E_LOGON_FAILED.
  if (FAILED(Database::Open(path, false, &context->db, &failure)) ||
      FAILED(context->db->CheckProfile(&failure))) {
    return MAPI_E_LOGON_FAILED;
  }
  auto* session = new Session(std::move(context));
  session->AddRef();
  *lppSession = session;
  return S_OK;
}
