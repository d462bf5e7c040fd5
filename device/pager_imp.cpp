/*
 * Keeps a device's settings and statistics in two messages of a hidden folder in a mail store and
 * exposes them through typed accessors. Open finds or creates the folder and its single
 * configuration and statistics messages, deletes duplicates when creating, and attaches one lazily
 * made PagerPropertyStore to each. The accessors read and write those stores, while SaveChanges,
 * Reload, LoadStats and SaveStats move them to and from the mailbox. lock_ is held by open, close,
 * notification and record methods, and change notifications reach the listener through gate_.
 * Certificate requests are kept as one length-checked binary block, and rich-content settings live
 * in an in-memory record whose changes are queued.
 */
#include "device/pager_imp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "configdb/pm_database.h"
#include "device/mailbox.h"
#include "diagnostics/log.h"
#include "diagnostics/message_table.h"
#include "foundation/string_conversion.h"
#include "foundation/time_convert.h"
#include "records/otacr_request.h"

namespace {

constexpr unsigned kEventWrongMessageCount = 0x6FFF9CDEu;  // message 40158
constexpr unsigned kEventNoMessageClass = 0x6FFF9CDFu;     // message 40159
constexpr unsigned kEventNoSink = 0x6FFF9E67u;             // message 40551
constexpr unsigned kEventAdviseFailed = 0x6FFF9E68u;       // message 40552
constexpr unsigned kEventNotifyException = 0x6FFF9E69u;    // message 40553
constexpr unsigned kEventListenerException = 0x6FFF9E6Au;  // message 40554
constexpr unsigned kEventSavedProperties = 0x6FFFA077u;    // message 41079

// The key properties reached by kind 0 to 3, the certificate-request
// block and the refresh flags.
constexpr ULONG kKeysByKind[] = {0x60600102, 0x60610102, 0x60620102, 0x60630102};
constexpr ULONG kCertificateRequest = 0x60300102;
constexpr ULONG kRefreshFlags = 0x60870003;
constexpr ULONG kAutoSignature = 0x601D001E;  // and its wide twin 0x601D001F
// The string lists GetHandheldConfigLists joins, in order.
constexpr ULONG kConfigLists[] = {0x6095101E, 0x6097101E, 0x6098101E};

// The most characters of the saved-properties text.
constexpr std::size_t kSavedTextChars = 359;
// The index list stops after the entry that takes it past this length.
constexpr std::size_t kSavedListChars = 354;
// The most characters of the e-mail address read for the log line.
constexpr int kEmailAddressChars = 128;

// Frees a row set with FreeProws when an OwnedRows goes out of scope or is reset.
struct RowsFree {
  void operator()(SRowSet* rows) const { FreeProws(rows); }
};
using OwnedRows = std::unique_ptr<SRowSet, RowsFree>;

// Every message of the hidden folder's contents table, oldest first, with
// entry id, class and creation time.
HRESULT QueryMessages(IMAPITable* table, OwnedRows* rows) {
  SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_CREATION_TIME}};
  SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_CREATION_TIME, TABLE_SORT_ASCEND}}};
  LPSRowSet raw = nullptr;
  const HRESULT hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr,
                                    reinterpret_cast<LPSSortOrderSet>(&order), 0, &raw);
  // The row set is owned before the result is checked, so any rows the call returned are freed on
  // the failure path as well.
  rows->reset(raw);
  if (FAILED(hr)) {
    LogLastMapiError(table, hr);
    return hr;
  }
  // A success that returned no row set still counts as a failure.
  return raw != nullptr ? S_OK : MAPI_E_CALL_FAILED;
}

// Logs and frees the extended error a property store kept.
void LogStoreError(PagerPropertyStore& store) {
  MAPIERROR* error = nullptr;
  if (store.TakeLastError(&error)) LogAndFreeMapiError(S_OK, &error);
}

// The configuration and statistics messages of the hidden folder's rows
// (oldest first): the first row of each class, null when there is none;
// every later row of the two classes is an extra.
struct HandheldMessages {
  const SRow* config = nullptr;
  const SRow* stats = nullptr;
  // Entry ids of the later duplicates. Their bytes point into the row set, which must outlive this
  // struct.
  std::vector<SBinary> extras;
};

// The entry id of `row`, or null when the row has none.
const SBinary* RowEntryId(const SRow& row) {
  // Column 0 is PR_ENTRYID in the column order QueryMessages requests. A null or empty id counts
  // as none.
  const SPropValue& value = row.lpProps[0];
  return value.ulPropTag == PR_ENTRYID && value.Value.bin.lpb != nullptr && value.Value.bin.cb > 0
             ? &value.Value.bin
             : nullptr;
}

HandheldMessages FindHandheldMessages(const SRowSet& rows) {
  HandheldMessages found;
  for (ULONG i = 0; i < rows.cRows; ++i) {
    const SRow& row = rows.aRow[i];
    // A row with fewer than three columns or without a readable class is logged and skipped.
    if (row.cValues < 3 || row.lpProps[1].ulPropTag != PR_MESSAGE_CLASS_A || row.lpProps[1].Value.lpszA == nullptr) {
      LogEvent(4, kEventNoMessageClass, LoadResString(kEventNoMessageClass));
      continue;
    }
    const SBinary* entryId = RowEntryId(row);
    // Rows without an entry id are skipped silently, because they can be neither kept nor deleted.
    if (entryId == nullptr) continue;
    const char* messageClass = row.lpProps[1].Value.lpszA;
    const SRow** slot = std::strcmp(messageClass, kHandheldConfigClass) == 0  ? &found.config
                        : std::strcmp(messageClass, kHandheldStatsClass) == 0 ? &found.stats
                                                                              : nullptr;
    // Messages of any other class are ignored and are never counted as extras.
    if (slot == nullptr) continue;
    // Rows arrive oldest first, so the first row seen for a class is its oldest message.
    if (*slot == nullptr) {
      *slot = &row;
    } else {
      found.extras.push_back(*entryId);
    }
  }
  return found;
}

}  // namespace

// Returns null rather than throwing when memory runs out.
Pager* CreatePagerImp(PMDatabase* owner) { return new (std::nothrow) PagerImp(owner); }

// Deletes the published store, if any.
PagerImp::LazyStore::~LazyStore() { delete store_.load(std::memory_order_acquire); }

// Makes the store on first use. Later calls return the same store without allocating.
PagerPropertyStore& PagerImp::LazyStore::operator*() {
  PagerPropertyStore* store = store_.load(std::memory_order_acquire);
  if (store != nullptr) return *store;
  auto made = std::make_unique<PagerPropertyStore>();
  // Two threads may make one at once: the first kept is the store.
  if (store_.compare_exchange_strong(store, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    // The winning thread hands ownership to store_, and the destructor frees it.
    return *made.release();
  }
  // On a lost race, the compare-exchange has loaded the other thread's store into `store`, and
  // `made` is freed on return.
  return *store;
}

PagerImp::PagerImp(PMDatabase* owner) : owner_(owner) {}

PagerImp::~PagerImp() {
  Close();
  // A callback that passed the gate before Close may still be on its way.
  gate_->WaitIdle();
  owner_ = nullptr;
}

// Holds lock_ for the whole open, including the reconciliation, so other locked members never see
// a half-opened pager.
int PagerImp::Open(IMsgStore* store, bool create, bool skipSync) {
  ScopedLock hold(&lock_);
  int result = kNoStoreOrMemory;
  try {
    bool createdNow = false;
    result = OpenLocked(store, create, &createdNow);
    // The result stays that of the open whatever the reconciliation does.
    if (result == kOpened && !skipSync && SyncWithDatabase(createdNow)) SaveReconciled();
  } catch (...) {
    // An exception from opening or reconciling reports the same code as a missing store.
    result = kNoStoreOrMemory;
  }
  // Any failure ends in the closed state: stores cleared, entry ids empty and notifications off.
  if (result != kOpened) Close();
  return result;
}

// Closes first, so a second Open drops the previous mailbox. store_ stays set even if a later step
// fails, until Open's own Close clears it.
int PagerImp::OpenLocked(IMsgStore* store, bool create, bool* createdNow) {
  Close();
  if (store == nullptr) return kNoStoreOrMemory;
  store_ = store;

  _com_ptr_t<IMAPIFolder> root;
  if (FAILED(OpenRootFolder(store, &root)) || !root) return kMapiFailed;
  _com_ptr_t<IMAPIFolder> folder;
  HRESULT hr = OpenOrCreateFolder(root, kHandheldInfoFolderName, create, &folder);
  // When the folder is not found, this is reported as kNoFolder, which is distinct from other MAPI
  // failures.
  if (hr == MAPI_E_NOT_FOUND) return kNoFolder;
  if (FAILED(hr) || !folder) return kMapiFailed;

  _com_ptr_t<IMAPITable> table;
  hr = folder->GetContentsTable(0, &table);
  if (FAILED(hr)) {
    LogLastMapiError(folder.GetInterfacePtr(), hr);
    return kMapiFailed;
  }
  OwnedRows rows;
  if (FAILED(QueryMessages(table, &rows))) return kMapiFailed;
  HandheldMessages found = FindHandheldMessages(*rows);
  if (create && (found.config == nullptr || found.stats == nullptr)) {
    // Only what is missing is made. Another creator may be at the same
    // point: every creator reads the rows again after its own saves and
    // keeps the oldest message of each class, which the folder lists before
    // any made later, so all of them keep the same two.
    std::vector<BYTE> created;
    *createdNow = found.config == nullptr;
    // Each class is created only if it is missing. The stats message is not created when creating
    // the config message fails.
    if ((found.config == nullptr && FAILED(CreateMessageOfClass(folder, kHandheldConfigClass, &created))) ||
        (found.stats == nullptr && FAILED(CreateMessageOfClass(folder, kHandheldStatsClass, &created)))) {
      return kMapiFailed;
    }
    // The old rows are freed before the new query, and the pointers in `found` are replaced by the
    // rescan.
    rows.reset();
    if (FAILED(QueryMessages(table, &rows))) return kMapiFailed;
    found = FindHandheldMessages(*rows);
  }
  // Both messages are required. For example, opening without create on a folder that holds only a
  // config message fails here, and the row count is logged.
  if (found.config == nullptr || found.stats == nullptr) {
    LogEvent(4, kEventWrongMessageCount, LoadResString(kEventWrongMessageCount), static_cast<int>(rows->cRows));
    return kBadFolderContents;
  }
  if (create && !found.extras.empty()) {
    // What a concurrent creator left goes; one that another creator removed
    // first is no failure, and an extra left behind is never picked.
    ENTRYLIST extras{static_cast<ULONG>(found.extras.size()), found.extras.data()};
    const HRESULT removed = folder->DeleteMessages(&extras, 0, nullptr, 0);
    if (FAILED(removed)) LogLastMapiError(folder.GetInterfacePtr(), removed);
  }

  // Both rows passed RowEntryId during the scan, so these are non-null. The bytes are copied
  // because the row set is freed on return.
  const SBinary& configId = *RowEntryId(*found.config);
  const SBinary& statsId = *RowEntryId(*found.stats);
  configEntryId_.assign(configId.lpb, configId.lpb + configId.cb);
  statsEntryId_.assign(statsId.lpb, statsId.lpb + statsId.cb);
  // The creation time is kept only when the config row carries its third column. Otherwise it
  // stays 0, as set by Close.
  if (found.config->lpProps[2].ulPropTag == PR_CREATION_TIME) {
    std::int64_t created = 0;
    FileTimeToTime(&found.config->lpProps[2].Value.ft, &created);
    creationTime_.store(created);
  }

  // Each store is attached to its own message with its own tag list. A failed attach logs the
  // store's extended error and reports the folder as bad.
  if (!configStore_->Attach(folder, configEntryId_.data(), static_cast<ULONG>(configEntryId_.size()),
                           HandheldConfigTags())) {
    LogStoreError(*configStore_);
    return kBadFolderContents;
  }
  if (!statsStore_->Attach(folder, statsEntryId_.data(), static_cast<ULONG>(statsEntryId_.size()),
                          HandheldStatsTags())) {
    LogStoreError(*statsStore_);
    return kBadFolderContents;
  }
  return kOpened;
}

void PagerImp::Close() {
  ScopedLock hold(&lock_);
  ForgetMailbox();
  store_ = nullptr;
}

void PagerImp::ForgetMailbox() {
  // Clears the listener and, while a store is still set, drops the mailbox registration before the
  // stores are emptied.
  EnableNotifications(nullptr);
  // A store never made holds nothing to drop.
  if (PagerPropertyStore* stats = statsStore_.IfMade()) stats->Clear();
  if (PagerPropertyStore* config = configStore_.IfMade()) config->Clear();
  configEntryId_.clear();
  statsEntryId_.clear();
  creationTime_.store(0);
}

// The pager is open exactly when both entry ids are set. Only a successful OpenLocked sets them,
// and ForgetMailbox clears them.
bool PagerImp::IsOpen() {
  ScopedLock hold(&lock_);
  return !configEntryId_.empty() && !statsEntryId_.empty();
}

// Works on any store, open or not, by going through its root folder.
bool PagerImp::DeleteHandheldInfoFolder(IMsgStore* store) {
  if (store == nullptr) return false;
  _com_ptr_t<IMAPIFolder> root;
  if (FAILED(OpenRootFolder(store, &root))) return false;
  return SUCCEEDED(DeleteFolderByName(root, kHandheldInfoFolderName));
}

// Forgets the stores but keeps store_, which the folder deletion then uses. Returns false when no
// mailbox is set.
bool PagerImp::Reset() {
  ScopedLock hold(&lock_);
  ForgetMailbox();
  if (!store_) return false;
  return DeleteHandheldInfoFolder(store_);
}

bool PagerImp::EnableNotifications(PagerChangeListener* listener) {
  ScopedLock hold(&lock_);
  // The listener is in place before a registration can call it.
  listener_ = listener;
  try {
    if (!store_) return false;
    // Any previous registration is dropped first, so at most one is active. A null listener
    // returns here, right after the drop.
    if (adviseConnection_ != 0) {
      gate_->Detach();
      store_->Unadvise(adviseConnection_);
      adviseConnection_ = 0;
    }
    if (listener == nullptr) return true;
    // A new registration needs an open pager, because it watches the configuration message by its
    // entry id.
    if (configEntryId_.empty()) return false;
    // The sink reaches this object only through gate_. The gate is attached next and detached
    // again if Advise fails.
    auto* sink = new (std::nothrow) PagerNotify(gate_, 1);
    if (sink == nullptr) {
      LogEvent(4, kEventNoSink, LoadResString(kEventNoSink), "EnableNotifications");
      return false;
    }
    // Held across the Advise, so that a refused sink is freed.
    sink->AddRef();
    gate_->Attach(this);
    const HRESULT hr = store_->Advise(static_cast<ULONG>(configEntryId_.size()),
                                      reinterpret_cast<LPENTRYID>(configEntryId_.data()), fnevObjectModified, sink,
                                      &adviseConnection_);
    sink->Release();
    if (FAILED(hr)) {
      LogEvent(4, kEventAdviseFailed, LoadResString(kEventAdviseFailed), static_cast<unsigned>(hr));
      gate_->Detach();
      adviseConnection_ = 0;
      return false;
    }
    PingMailbox();
    return true;
  } catch (...) {
    LogEvent(4, kEventNotifyException, LoadResString(kEventNotifyException), "EnableNotifications");
    return false;
  }
}

// Runs for each change of the watched message, under lock_. An exception thrown by the listener is
// logged and not passed back to the caller.
void PagerImp::OnMailboxChange(std::int32_t cookie) {
  ScopedLock hold(&lock_);
  try {
    if (trashed_) {
      LogMessage(4, "Notification received for trashed pager object");
    } else if (listener_ != nullptr) {
      listener_->OnPagerChange(cookie, nullptr);
    }
  } catch (...) {
    LogEvent(4, kEventListenerException, LoadResString(kEventListenerException));
  }
}

PagerChangeListener* PagerImp::GetListener() {
  ScopedLock hold(&lock_);
  return listener_;
}

// Saves the config store first, collecting the saved tags and total size for the log line, then
// the stats store; the stats save is skipped when the config save fails. If reconciliation then
// changes anything, the config is saved again. The result is false only when a save fails.
bool PagerImp::SaveChanges() {
  std::set<ULONG> saved;
  std::uint64_t size = 0;
  HRESULT hr = configStore_->Save(&saved, &size);
  if (SUCCEEDED(hr)) {
    LogSavedProperties(saved, &size);
    hr = statsStore_->Save();
    if (SUCCEEDED(hr)) return !SyncWithDatabase(false) || SaveReconciled();
    LogStoreError(*statsStore_);
  } else {
    LogStoreError(*configStore_);
  }
  return false;
}

bool PagerImp::SaveReconciled() {
  std::set<ULONG> saved;
  std::uint64_t size = 0;
  if (FAILED(configStore_->Save(&saved, &size))) {
    LogStoreError(*configStore_);
    return false;
  }
  LogSavedProperties(saved, &size);
  return true;
}

// Reloads only the configuration message; Refresh also reloads the stats. A failed save of the
// reconciled values after a good load still returns true.
bool PagerImp::Reload() {
  const HRESULT hr = configStore_->Load();
  if (SUCCEEDED(hr)) {
    if (SyncWithDatabase(false)) SaveReconciled();
    return true;
  }
  MAPIERROR* error = nullptr;
  if (configStore_->TakeLastError(&error)) {
    LogAndFreeMapiError(S_OK, &error);
  } else {
    // When no extended error was kept, only the HRESULT is logged.
    LogMessage(4, "ReloadMsg returned (0x%08lx)", static_cast<unsigned>(hr));
  }
  return false;
}

// The stats are loaded only when the config reload succeeds.
bool PagerImp::Refresh() { return Reload() && LoadStats(); }

bool PagerImp::LoadStats() {
  if (SUCCEEDED(statsStore_->Load())) return true;
  LogStoreError(*statsStore_);
  return false;
}

bool PagerImp::SaveStats() {
  if (SUCCEEDED(statsStore_->Save())) return true;
  LogStoreError(*statsStore_);
  return false;
}

// Reads one property of the store to learn whether the call succeeds. The value itself is freed
// unused.
bool PagerImp::PingMailbox() {
  ScopedLock hold(&lock_);
  if (!store_) return false;
  LPSPropValue value = nullptr;
  const HRESULT hr = HrGetOneProp(store_, PR_TEST_LINE_SPEED, &value);
  MAPIFreeBuffer(value);
  return SUCCEEDED(hr);
}

// The accessors ---------------------------------------------------------------

namespace {

// Returns the same property id with the other text type: a wide tag gives the narrow one, and a
// narrow tag gives the wide one.
ULONG OtherTextTag(ULONG tag) { return PROP_TAG(PROP_TYPE(tag) == PT_UNICODE ? PT_STRING8 : PT_UNICODE, PROP_ID(tag)); }

// The widening of the 32-bit values: a zero high half.
std::int64_t Widen(std::int32_t value) { return static_cast<std::int64_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

// Writes *value only on success. An absent property leaves the caller's value untouched.
bool PagerImp::ReadLong(PagerPropertyStore& store, ULONG tag, std::int32_t* value) {
  if (value == nullptr) return false;
  std::int32_t read = 0;
  if (!store.GetLong(tag, &read)) return false;
  *value = read;
  return true;
}

// Clamps a negative count to 0 in both the output and the store, so a stored -4 reads as 0 and 0
// is written back. The result is that of the read.
bool PagerImp::ReadCounter(PagerPropertyStore& store, ULONG tag, std::int32_t* value) {
  if (value == nullptr) return false;
  const bool read = store.GetLong(tag, value);
  if (*value < 0) {
    *value = 0;
    store.SetLong(tag, 0);
  }
  return read;
}

// A stored 0 is treated as absent and fails. Any other value is widened, so -1 becomes 4294967295.
bool PagerImp::ReadLong64(PagerPropertyStore& store, ULONG tag, std::int64_t* value) {
  if (value == nullptr) return false;
  std::int32_t read = 0;
  if (!store.GetLong(tag, &read) || read == 0) return false;
  *value = Widen(read);
  return true;
}

// Writes the narrow text and its wide conversion under the two signature tags, so either form
// reads the same text. A null writes an empty signature. The wide write is skipped when the narrow
// one fails.
bool PagerImp::WriteTwinText(const char* text) {
  const std::string narrow = text != nullptr ? text : "";
  const std::wstring wide = ConvertToWideString(narrow, -1);
  return configStore_->SetString(kAutoSignature, narrow.c_str()) &&
         configStore_->SetWideString(OtherTextTag(kAutoSignature), wide.c_str());
}

// The accessor list names each row's store as Config or Stats. These macros turn that name into
// the matching lazily made store.
#define MORVALE_STORE_Config (*configStore_)
#define MORVALE_STORE_Stats (*statsStore_)
// One body per rule. Each body expands inside a definition whose parameter names come from the
// rule's signature macro, and pointer arguments are checked before the store is touched.
#define MORVALE_BODY_B_SIZE(store, tag) { return size != nullptr && store.GetBinarySize(tag, size); }
#define MORVALE_BODY_B_GET(store, tag) { return buffer != nullptr && size != nullptr && store.GetBinary(tag, buffer, size); }
#define MORVALE_BODY_B_SET(store, tag) { return store.SetBinary(tag, data, size); }
#define MORVALE_BODY_S_SIZE(store, tag) { return length != nullptr && store.GetStringSize(tag, length); }
#define MORVALE_BODY_S_GET(store, tag) { return buffer != nullptr && bufferSize > 0 && store.GetString(tag, buffer, static_cast<ULONG>(bufferSize)); }
#define MORVALE_BODY_S_SET(store, tag) { return store.SetString(tag, text); }
#define MORVALE_BODY_S_SET_TWIN(store, tag) { return WriteTwinText(text); }
#define MORVALE_BODY_W_GET(store, tag) { return buffer != nullptr && count > 0 && store.GetWideString(tag, buffer, static_cast<ULONG>(count)); }
#define MORVALE_BODY_W_SET(store, tag) { return store.SetWideString(tag, text); }
// First writes, through WriteTwinText, the narrow form of what the code page can show, then writes
// the exact text under the row's own tag. The wide form therefore keeps characters the narrow form
// cannot hold.
#define MORVALE_BODY_W_SET_TWIN(store, tag) { return WriteTwinText(ConvertToNarrowString(ShowableInCodePage(text != nullptr ? text : L"", -1), -1).c_str()) && store.SetWideString(tag, text); }
#define MORVALE_BODY_F_GET(store, tag) { return value != nullptr && store.GetBool(tag, value); }
#define MORVALE_BODY_F_SET(store, tag) { return store.SetBool(tag, value); }
#define MORVALE_BODY_L_GET(store, tag) { return ReadLong(store, tag, value); }
#define MORVALE_BODY_LONG_SET(store, tag) { return store.SetLong(tag, value); }
#define MORVALE_BODY_I64_GET(store, tag) { return ReadLong64(store, tag, value); }
// Keeps only the low 32 bits, so 0x1234567890 is stored as 0x34567890.
#define MORVALE_BODY_I64_SET(store, tag) { return store.SetLong(tag, static_cast<std::int32_t>(static_cast<std::uint32_t>(value))); }
#define MORVALE_BODY_T_GET(store, tag) { return seconds != nullptr && store.GetTime(tag, seconds); }
#define MORVALE_BODY_T_SET(store, tag) { return store.SetTime(tag, seconds); }
// Return-form getters ignore the read result, so an absent value gives 0.
#define MORVALE_BODY_T_RET(store, tag) { std::int64_t seconds = 0; store.GetTime(tag, &seconds); return seconds; }
#define MORVALE_BODY_N_INC(store, tag) { return store.Increment(tag); }
#define MORVALE_BODY_N_GET(store, tag) { return ReadCounter(store, tag, value); }
#define MORVALE_BODY_N_RET(store, tag) { std::int32_t value = 0; ReadCounter(store, tag, &value); return value; }
#define MORVALE_BODY_L_RET(store, tag) { std::int32_t value = 0; store.GetLong(tag, &value); return value; }
#define MORVALE_BODY_L_RET64(store, tag) { std::int32_t value = 0; store.GetLong(tag, &value); return Widen(value); }
// The flag pointer is required and the value pointer is optional. Any non-zero long sets the flag.
#define MORVALE_BODY_L_FLAGVAL(store, tag) { \
    std::int32_t read = 0; \
    if (flag == nullptr || !store.GetLong(tag, &read)) return false; \
    *flag = read != 0; \
    if (value != nullptr) *value = read; \
    return true; }
// Keeps only the low byte, so a stored 0x1234 reads as 0x34.
#define MORVALE_BODY_L_BYTE(store, tag) { \
    std::int32_t read = 0; \
    if (value == nullptr || !store.GetLong(tag, &read)) return false; \
    *value = static_cast<std::uint8_t>(read & 0xFF); \
    return true; }
#define MORVALE_BODY_L_BYTESET(store, tag) { return store.SetLong(tag, value); }
#define MORVALE_BODY_LS_SET(store, tag) { return store.SetStringList(tag, list); }
// Pastes the rule's signature, with the class-qualified name, in front of the rule's body. This
// gives one out-of-line member definition per accessor.
#define MORVALE_DEFINE_GENERIC(rule, name, store, tag) \
  MORVALE_PAGER_SIGNATURE_##rule(PagerImp::name) MORVALE_BODY_##rule(MORVALE_STORE_##store, tag)
// The rules written out by hand below define nothing here.
#define MORVALE_DEFINE_BY_HAND(rule, name, store, tag)
#define MORVALE_DEFINE_B_SIZE MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_B_GET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_B_SET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_S_SIZE MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_S_GET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_S_SET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_S_SET_TWIN MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_W_GET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_W_SET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_W_SET_TWIN MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_F_GET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_F_SET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_L_GET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_LONG_SET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_I64_GET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_I64_SET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_T_GET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_T_SET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_T_RET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_N_INC MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_N_GET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_N_RET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_L_RET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_L_RET64 MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_L_FLAGVAL MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_L_BYTE MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_L_BYTESET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_LS_SET MORVALE_DEFINE_GENERIC
#define MORVALE_DEFINE_LISTS_GET MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_R_GET_FLAG MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_R_GET_INT MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_R_SET_FLAG MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_R_SET_INT MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_KEYDATE_IS MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_KEYDATE_SET MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_KEY_KIND_GET MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_KEY_KIND_SET MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_CERT_SAVE MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_CERT_LOAD MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_ENTRY_ID MORVALE_DEFINE_BY_HAND
#define MORVALE_DEFINE_ROW(rule, name, store, tag) MORVALE_DEFINE_##rule(rule, name, store, tag)
// Expands once per accessor in the list. Rules mapped to MORVALE_DEFINE_BY_HAND produce nothing
// here and are defined below.
MORVALE_PAGER_ACCESSORS(MORVALE_DEFINE_ROW)

bool PagerImp::IsKeyDateChanged() { return keyDateChanged_.load(); }
// The key-date flag is kept only in memory, not in either store.
void PagerImp::SetKeyDateChanged(bool changed) { keyDateChanged_.store(changed); }

// kind indexes kKeysByKind. A kind of 4 or more is refused before the store is reached.
bool PagerImp::GetKeyByKind(std::uint32_t kind, std::uint8_t* buffer, std::uint32_t* size) {
  if (kind >= std::size(kKeysByKind) || buffer == nullptr || size == nullptr) return false;
  return configStore_->GetBinary(kKeysByKind[kind], buffer, size);
}

bool PagerImp::SetKeyByKind(std::uint32_t kind, const std::uint8_t* data, std::uint32_t size) {
  if (kind >= std::size(kKeysByKind)) return false;
  return configStore_->SetBinary(kKeysByKind[kind], data, size);
}

// Clears the list first, then appends each list in kConfigLists order. A list that cannot be read
// makes the result false, but the other lists are still appended.
bool PagerImp::GetHandheldConfigLists(std::vector<std::string>& list) {
  list.clear();
  bool all = true;
  for (ULONG tag : kConfigLists) {
    std::vector<std::string> one;
    if (!configStore_->GetStringList(tag, &one)) all = false;
    list.insert(list.end(), one.begin(), one.end());
  }
  return all;
}

// Returns a new[] copy of the store's entry id, which the caller frees with delete[]. An empty id
// fails, and so does a failed allocation.
bool PagerImp::CopyEntryId(PagerPropertyStore& store, std::uint8_t** block, std::uint32_t* size) {
  if (block == nullptr || size == nullptr) return false;
  std::vector<BYTE> entryId;
  if (!store.GetEntryId(&entryId) || entryId.empty()) return false;
  auto* copy = new (std::nothrow) std::uint8_t[entryId.size()];
  if (copy == nullptr) return false;
  std::memcpy(copy, entryId.data(), entryId.size());
  *block = copy;
  *size = static_cast<std::uint32_t>(entryId.size());
  return true;
}

bool PagerImp::GetStatsEntryId(std::uint8_t** block, std::uint32_t* size) { return CopyEntryId(*statsStore_, block, size); }
bool PagerImp::GetConfigEntryId(std::uint8_t** block, std::uint32_t* size) { return CopyEntryId(*configStore_, block, size); }

// Reads the in-memory record, or the shared default record when no setter has made one yet.
bool PagerImp::GetRichContentEnabled(bool* value) {
  if (value == nullptr) return false;
  ScopedLock hold(&lock_);
  *value = GetRecord().GetRichContentEnabled() != 0;
  return true;
}

bool PagerImp::GetRichContentInlineEnabled(bool* value) {
  if (value == nullptr) return false;
  ScopedLock hold(&lock_);
  *value = GetRecord().GetRichContentInlineEnabled() != 0;
  return true;
}

bool PagerImp::GetRichContentTrainingFileId(std::int32_t* value) {
  if (value == nullptr) return false;
  ScopedLock hold(&lock_);
  *value = GetRecord().GetRichContentTrainingFileId();
  return true;
}

bool PagerImp::GetRefreshFlags(std::int32_t* value) { return ReadLong(*configStore_, kRefreshFlags, value); }
bool PagerImp::SetRefreshFlags(std::int32_t value) { return configStore_->SetLong(kRefreshFlags, value); }

// Certificate requests ---------------------------------------------------------

namespace {

// Reads a little-endian 32-bit word starting at byte `at`.
std::uint32_t ReadWord(const std::uint8_t* block, std::size_t at) {
  return static_cast<std::uint32_t>(block[at]) | static_cast<std::uint32_t>(block[at + 1]) << 8 |
         static_cast<std::uint32_t>(block[at + 2]) << 16 | static_cast<std::uint32_t>(block[at + 3]) << 24;
}

// The request record's kind whose block the configuration message holds.
constexpr std::uint8_t kStoredRequestKind = 3;

}  // namespace

bool PagerImp::GetCertificateRequestSize(std::uint32_t* size) {
  return size != nullptr && configStore_->GetBinarySize(kCertificateRequest, size);
}

bool PagerImp::GetCertificateRequest(std::uint8_t* buffer, std::uint32_t* size) {
  return buffer != nullptr && size != nullptr && configStore_->GetBinary(kCertificateRequest, buffer, size);
}

// Accepts a block only when the header is followed by a NUL-terminated name, and only the bytes
// that the name and the lengths at 40 and 32 account for are stored, so trailing bytes are
// dropped. With a 44-byte header, a 4-character name and bodies of 2 and 3, the stored size is 44
// + 1 + 4 + 2 + 3 = 54.
bool PagerImp::SetCertificateRequest(const std::uint8_t* block, std::uint32_t size) {
  constexpr std::uint32_t kHeader = OTACRRequest::kPolicyHeaderSize;
  // Blocks shorter than the header are refused here. A block of exactly the header size fails at
  // the terminator search, which has no bytes to scan.
  if (block == nullptr || size <= kHeader - 1) return false;
  // The name must end inside the block; the lengths add up in 64 bits.
  const auto* name = block + kHeader;
  const void* end = std::memchr(name, 0, size - kHeader);
  if (end == nullptr) return false;
  const std::uint64_t nameLength = static_cast<const std::uint8_t*>(end) - name;
  const std::uint64_t needed = std::uint64_t{kHeader} + 1 + nameLength + ReadWord(block, 40) + ReadWord(block, 32);
  if (needed > size) return false;
  return configStore_->SetBinary(kCertificateRequest, block, static_cast<std::uint32_t>(needed));
}

// Only kind 3 requests are stored. The serialized block goes through the same checks as
// SetCertificateRequest.
bool PagerImp::SaveCertificateRequest(OTACRRequest* request) {
  if (request == nullptr || request->GetKind() != kStoredRequestKind) return false;
  std::uint32_t size = 0;
  const std::uint8_t* block = request->Serialize(&size);
  return block != nullptr && SetCertificateRequest(block, size);
}

bool PagerImp::LoadCertificateRequest(OTACRRequest* request) {
  if (request == nullptr || request->GetKind() != kStoredRequestKind) return false;
  std::uint32_t size = 0;
  if (!configStore_->GetBinarySize(kCertificateRequest, &size) || size == 0) return false;
  // Two zero bytes past the stored size remain in the buffer handed to Parse.
  std::vector<std::uint8_t> buffer(std::size_t{size} + 2, 0);
  std::uint32_t read = size;
  if (!configStore_->GetBinary(kCertificateRequest, buffer.data(), &read)) return false;
  return request->Parse(kStoredRequestKind, buffer.data(), read);
}

// Allocates a zero-filled block of the word at byte 28 plus 34, but at least 35 bytes, and copies
// record bytes 1 to 35 into its start; a word of 10 gives a 44-byte block. The sum is formed in 64
// bits, so a word near 0xFFFFFFFF fails instead of wrapping. The caller frees the block with
// delete[].
bool PagerImp::CopyCertificateRequestBody(const std::uint8_t* record, std::uint32_t recordSize, std::uint8_t** block,
                                          std::uint32_t* size) {
  constexpr std::uint32_t kCopied = 35;
  if (record == nullptr || block == nullptr || size == nullptr || recordSize < kCopied + 1) return false;
  const std::uint64_t wanted = std::max<std::uint64_t>(std::uint64_t{ReadWord(record, 28)} + 34, kCopied);
  if (wanted > UINT32_MAX) return false;
  auto* copy = new (std::nothrow) std::uint8_t[wanted]();
  if (copy == nullptr) return false;
  std::memcpy(copy, record + 1, kCopied);
  *block = copy;
  *size = static_cast<std::uint32_t>(wanted);
  return true;
}

// A pager whose record was never made reads one shared default record.
const PagerRecord& PagerImp::GetRecord() const {
  static const PagerRecord kUnset(nullptr, 0);
  return record_ != nullptr ? *record_ : kUnset;
}

// Creates the record on the first setting, which is what lets a never-opened pager hold these
// values.
PagerRecord& PagerImp::OwnRecord() {
  if (record_ == nullptr) record_ = std::make_unique<PagerRecord>(nullptr, 0);
  return *record_;
}

void PagerImp::QueueSetting(const CachedValueItem& item) {
  // One save sets each column once: a later setting replaces the queued one.
  for (CachedValueItem& queued : pendingItems_) {
    if (queued.id == item.id) {
      queued.value = item.value;
      return;
    }
  }
  pendingItems_.push_back(item);
}

// Updates the in-memory record at once and queues the column setting. These setters always return
// true.
bool PagerImp::SetRichContentEnabled(bool enabled) {
  ScopedLock hold(&lock_);
  OwnRecord().SetRichContentEnabled(enabled ? 1 : 0);
  QueueSetting(CachedValueItem(26, CachedValue(3, enabled ? 1 : 0, "RichContentEnabled")));
  return true;
}

bool PagerImp::SetRichContentInlineEnabled(bool enabled) {
  ScopedLock hold(&lock_);
  OwnRecord().SetRichContentInlineEnabled(enabled ? 1 : 0);
  QueueSetting(CachedValueItem(27, CachedValue(3, enabled ? 1 : 0, "RichContentInlineEnabled")));
  return true;
}

bool PagerImp::SetRichContentTrainingFileId(std::int32_t fileId) {
  ScopedLock hold(&lock_);
  OwnRecord().SetRichContentTrainingFileId(fileId);
  QueueSetting(CachedValueItem(28, CachedValue(3, static_cast<int>(fileId), "RichContentTrainingFileId")));
  return true;
}

// Joins the saved tag numbers with ", ", stopping after the entry that takes the text past 354
// characters. It then drops the last separator, appends the size and cuts the result to 359
// characters. For example, {3, 17} with size 40 gives "3, 17 Size = 40".
std::string SavedPropertiesText(const std::set<ULONG>& saved, const std::uint64_t* size) {
  std::string text;
  for (ULONG index : saved) {
    text += std::to_string(index);
    text += ", ";
    if (text.size() > kSavedListChars) break;
  }
  // With an empty set the text is empty, and there is no separator to drop.
  if (text.size() > 1) text.resize(text.size() - 2);
  if (size != nullptr) text += " Size = " + std::to_string(*size);
  if (text.size() > kSavedTextChars) text.resize(kSavedTextChars);
  return text;
}

// An empty set logs nothing. The address buffer starts zeroed, so the log line carries an empty
// address when there is no owner.
void PagerImp::LogSavedProperties(const std::set<ULONG>& saved, const std::uint64_t* size) {
  if (saved.empty()) return;
  try {
    const std::string text = SavedPropertiesText(saved, size);
    char address[kEmailAddressChars + 1] = {};
    if (owner_ != nullptr) owner_->GetEmailAddress(this, address, kEmailAddressChars + 1);
    LogEvent(4, kEventSavedProperties, LoadResString(kEventSavedProperties), address, text.c_str());
  } catch (...) {
    // Logging never fails the save it reports.
  }
}
