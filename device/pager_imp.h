// PagerImp: the device object of one user of an opened configuration
// database (the only implementation of device/pager.h).
//
// It binds the user's message store, the entry ids of the two hidden
// messages and their property stores (device/pager_property_store.h), a
// record of the user's settings of its own (no owner, user id 0; made by the
// first setting it keeps, since a server holds one object per user and most
// never keep one) and the settings it queued for the database
// (CachedValueItem). The store, both entry ids and both property stores are
// either all present (the object is open) or all absent.
//
// Threads: see device/pager.h. The object's lock guards the store, the entry
// ids and the listener; it is re-entrant for its owner thread, which Open
// relies on (it closes the object while holding it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "device/pager.h"
#include "device/pager_notify.h"
#include "device/pager_property_store.h"
#include "foundation/critical_section.h"
#include "foundation/zev_string.h"
#include "platform/com/com_ptr.h"
#include "platform/mapi/mapi.h"
#include "records/cached_value.h"
#include "records/pager_record.h"

class PagerImp : public Pager {
 public:
  // Does no I/O.
  explicit PagerImp(PMDatabase* owner);
  // Closes the object.
  ~PagerImp() override;

  // The certificate-request block of the configuration message.
  virtual bool GetCertificateRequestSize(std::uint32_t* size);
  virtual bool GetCertificateRequest(std::uint8_t* buffer, std::uint32_t* size);
  // Stores the request block of `block`: false when it is shorter than its
  // header, its name has no terminating zero inside it, or it is shorter
  // than the header, name and the two bodies it announces; otherwise
  // exactly that length is stored.
  virtual bool SetCertificateRequest(const std::uint8_t* block, std::uint32_t size);
  // Not supported: -1.
  virtual int UnsupportedOperation1(void*, void*, void*) { return -1; }
  virtual int UnsupportedOperation2(void*, void*, void*, void*, void*) { return -1; }
  virtual int UnsupportedOperation3(void*, void*, void*) { return -1; }
  // A new block (the caller's, freed with delete[]) of the 32-bit value at
  // byte 28 of `record` plus 34 bytes, at least 35, zero-filled, that starts
  // with the 35 bytes of `record` from its byte 1. False for a null
  // argument, a record of fewer than 36 bytes, a size past 32 bits or no
  // memory.
  virtual bool CopyCertificateRequestBody(const std::uint8_t* record, std::uint32_t recordSize,
                                          std::uint8_t** block, std::uint32_t* size);

  // The refresh flags of the configuration message (bit 0: refresh keys,
  // key date and directives from the database).
  bool GetRefreshFlags(std::int32_t* value);
  bool SetRefreshFlags(std::int32_t value);

  // Reconciliation with the user's cached row (device/pager_reconcile.cpp).
  // SyncWithDatabase compares the mailbox, the database's cached record and
  // the object's own record of the previous run setting by setting, writes
  // the mailbox side through the accessors and the database side in one
  // save; true when mailbox values changed and the configuration message
  // must be saved. False, touching nothing, without an owner, on a closed
  // object or for a user the database does not cache. It runs under the
  // object's lock; the queued settings go first into the save and stay
  // queued until it succeeds, and after a failed save the own record keeps
  // its values for every setting the mailbox won, so that the next run
  // sends them again.
  bool SyncWithDatabase(bool createdNow);
  // The keys, key date and desktop directives: mailbox to database
  // (appended to `items`) unless `createdNow` or bit 0 of the refresh flags
  // asks for database to mailbox, which sets *changed.
  void ProcessKeyDateAndDirectives(CachedValueItemVector& items, bool* changed, const PagerRecord& database,
                                   bool createdNow);
  // Appends each key of kind 1 to 3 that differs from the database's.
  void WriteEncryptionKeys(CachedValueItemVector& items);
  // The mailbox key of `kind` (1 previous, 2 current, 3 pending) of an
  // algorithm the server enables into `buffer` (zero-filled over *size
  // first); true with the zeroed buffer when there is none. Where both
  // algorithms hold a key of the kind, the one that is not kept is cleared
  // in the store, and the next reconciliation reports the mailbox changed.
  // False for a null argument or another kind.
  bool GetEncryptionKey(int kind, std::uint8_t* buffer, std::uint32_t* size);
  // Whether the mailbox acknowledgement data must go to the database; the
  // mailbox bytes in *data (the caller's, delete[]; null when none) and
  // their count in *size.
  bool IsAskDataUpdateRequired(std::uint8_t** data, std::uint32_t* size);
  PagerImp(const PagerImp&) = delete;
  PagerImp& operator=(const PagerImp&) = delete;

  int Open(IMsgStore* store, bool create, bool skipSync) override;
  void Close() override;
  bool IsOpen() override;
  bool DeleteHandheldInfoFolder(IMsgStore* store) override;
  bool Reset() override;
  // Stores the listener (also on failure), ends a registration with the
  // store and, for a listener, registers for changes to the configuration
  // message. A null listener on an object that holds a store: true.
  bool EnableNotifications(PagerChangeListener* listener) override;
  void SetTrashed(bool trashed) override { trashed_.store(trashed); }
  bool IsTrashed() override { return trashed_.load(); }
  PagerImp* GetPagerImp() override { return this; }
  std::int64_t GetMessageCreationTime() override { return creationTime_.load(); }
  void SetAuxValue(std::int32_t value) override { auxValue_.store(value); }
  std::int32_t GetAuxValue() override { return auxValue_.load(); }
  void SetUserId(std::int32_t userId) override { userId_.store(userId); }
  std::int32_t GetUserId() override { return userId_.load(); }
  bool SaveChanges() override;
  bool Refresh() override;
  bool Reload() override;
  bool LoadStats() override;
  bool SaveStats() override;
  bool PingMailbox() override;

#define MORVALE_PAGER_OVERRIDE(rule, name, store, tag) MORVALE_PAGER_SIGNATURE_##rule(name) override;
  MORVALE_PAGER_ACCESSORS(MORVALE_PAGER_OVERRIDE)
#undef MORVALE_PAGER_OVERRIDE

  // Logs, as message 41079 with the user's e-mail address, the value
  // indices of the saved configuration properties and, when given, their
  // size in bytes. Nothing for an empty set.
  void LogSavedProperties(const std::set<ULONG>& saved, const std::uint64_t* size);

  PMDatabase* GetOwner() const { return owner_; }
  // The object's own record; one with every field at its default until a
  // setting is kept.
  const PagerRecord& GetRecord() const;
  const CachedValueItemVector& GetPendingItems() const { return pendingItems_; }
  PagerPropertyStore& GetConfigStore() { return *configStore_; }
  PagerPropertyStore& GetStatsStore() { return *statsStore_; }
  PagerChangeListener* GetListener();
  // A change of the configuration message reported by the store: tells the
  // listener with `cookie`, under the object's lock (only logged for a
  // trashed object).
  void OnMailboxChange(std::int32_t cookie);

 private:
  // A property store made on its first use, on any thread. Most device
  // objects of a large server's users never open their mailbox, and an
  // unmade store costs a pointer where a made one costs some hundred bytes.
  class LazyStore {
   public:
    LazyStore() = default;
    ~LazyStore();
    LazyStore(const LazyStore&) = delete;
    LazyStore& operator=(const LazyStore&) = delete;
    PagerPropertyStore& operator*();
    PagerPropertyStore* operator->() { return &**this; }
    // Null while not made.
    PagerPropertyStore* IfMade() const { return store_.load(std::memory_order_acquire); }

   private:
    std::atomic<PagerPropertyStore*> store_{nullptr};
  };

  // Open's work, under the lock; the result code. *createdNow tells
  // whether it made the configuration message.
  int OpenLocked(IMsgStore* store, bool create, bool* createdNow);
  // The configuration message saved after a run that changed mailbox
  // values, its saved properties logged; the save's result.
  bool SaveReconciled();
  // SyncWithDatabase's work, under the lock; may throw.
  bool Reconcile(bool createdNow);
  // A new configuration message receives the database's values that are
  // set.
  void WriteDatabaseValues(const PagerRecord& database);
  // Drops the listener, the loaded values, the entry ids and the creation
  // time; keeps the store.
  void ForgetMailbox();
  // L-get: the value written only when found.
  static bool ReadLong(PagerPropertyStore& store, ULONG tag, std::int32_t* value);
  // A counter: a negative value reads as 0 and is stored back as 0; the
  // result is the read's.
  static bool ReadCounter(PagerPropertyStore& store, ULONG tag, std::int32_t* value);
  // False when absent or 0; else widened with a zero high half.
  static bool ReadLong64(PagerPropertyStore& store, ULONG tag, std::int64_t* value);
  static bool CopyEntryId(PagerPropertyStore& store, std::uint8_t** block, std::uint32_t* size);
  // Writes the auto signature in its narrow and its wide property.
  bool WriteTwinText(const char* text);
  // Queues a setting for the database, in place of a queued one of the
  // same id. Under the lock.
  void QueueSetting(const CachedValueItem& item);
  // The own record, made on first use.
  PagerRecord& OwnRecord();

  PMDatabase* owner_;
  _com_ptr_t<IMsgStore> store_;
  std::vector<BYTE> configEntryId_;
  LazyStore configStore_;
  std::vector<BYTE> statsEntryId_;
  LazyStore statsStore_;
  std::unique_ptr<PagerRecord> record_;
  PagerChangeListener* listener_ = nullptr;
  ULONG adviseConnection_ = 0;
  // Shared with the sinks of this object's registrations.
  std::shared_ptr<NotifyGate> gate_ = std::make_shared<NotifyGate>();
  // Set by Open and cleared with the mailbox under the lock; both read by
  // the host on any thread without it.
  std::atomic<std::int64_t> creationTime_{0};
  std::atomic<std::int32_t> auxValue_{0};
  // Set by the database and by each reconciliation, read by the database's
  // operations on any thread.
  std::atomic<std::int32_t> userId_{0};
  // Set by the host on its thread, read also by change notifications on the
  // store's dispatcher thread.
  std::atomic<bool> trashed_{false};
  // Set by a reconciliation under the lock, read and cleared by the host
  // through its accessors on any thread without it.
  std::atomic<bool> keyDateChanged_{false};
  // Set when GetEncryptionKey cleared or moved a key property; the next
  // reconciliation reports it as a mailbox change. Under the lock.
  bool keysMoved_ = false;
  // Guarded by lock_, as are the own record and the name below.
  CachedValueItemVector pendingItems_;
  // The service book name the last reconciliation read from the mailbox.
  zev::ZEVString lastServiceBookName_;
  CriticalSection lock_;
};

// The text LogSavedProperties logs after the e-mail address: the indices in
// ascending order joined by ", " (cut once it passes 354 characters), then
// " Size = N" when a size is given; at most 359 characters.
std::string SavedPropertiesText(const std::set<ULONG>& saved, const std::uint64_t* size);
