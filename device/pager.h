// Pager: a user's device object, bound to the user's record in the
// configuration database and to a hidden folder in the user's mailbox.
//
// The configuration database object (configdb/pm_database.h) makes one
// device object per cached user through CreatePagerImp, tells it the user's
// id, and keys the user's cached record by it; the record owns the object and
// deletes it unless the object reports itself trashed. Making the object
// does no I/O: the mailbox is touched only when a host opens the object on
// the user's message store.
//
// The mailbox side: under the root folder of the user's store, the folder
// "QuorrelHandheldInfo" holds one message of class
// "ZEV.Quorrel.Handheld.Config" (the device's settings) and one of class
// "ZEV.Quorrel.Handheld.Stats" (its statistics). Open finds (or, when
// asked, creates) them and loads both into memory; the accessors read and
// write the copies; SaveChanges, SaveStats, Reload, LoadStats and Refresh
// move them between memory and the mailbox; Reset deletes the folder so that
// the next Open with create builds it afresh.
//
// Results: operations return a success flag (Open a result code) and log
// the details; nothing is thrown to the caller.
//
// Threads: Open, Close, Reset, IsOpen and PingMailbox take the object's own
// (re-entrant) lock; the accessors, SaveChanges, SaveStats, Reload,
// LoadStats and Refresh rely on the locks of the two property stores. The
// user id is set by the configuration database while it holds its user lock
// and read under the same lock; the trashed mark may be set and read from any
// thread, also while a change notification reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/pager_accessors.h"

class ConfigChannel;
class PMDatabase;
class OTACRRequest;
class PagerImp;
struct IMsgStore;

// The host's receiver of changes to a device object's configuration
// message in the mailbox; told with the cookie its registration was made
// with and no further data.
class PagerChangeListener {
 public:
  virtual void OnPagerChange(std::int32_t cookie, void* data) = 0;

 protected:
  ~PagerChangeListener() = default;
};

// The signature of each accessor rule (device/pager_accessors.h). Buffers
// and sizes: B- a byte block with its size in bytes (in: the room, out: the
// block's size), S- narrow text with the buffer's size in bytes, W- wide
// text with its count of characters; -SIZE the size a read needs (text:
// length plus 1). A flag is stored as the long 0 or 1; I64 values keep the
// low 32 bits; times are seconds since 1970.
#define MORVALE_PAGER_SIGNATURE_B_SIZE(name) bool name(std::uint32_t* size)
#define MORVALE_PAGER_SIGNATURE_B_GET(name) bool name(std::uint8_t* buffer, std::uint32_t* size)
#define MORVALE_PAGER_SIGNATURE_B_SET(name) bool name(const std::uint8_t* data, std::uint32_t size)
#define MORVALE_PAGER_SIGNATURE_S_SIZE(name) bool name(std::int32_t* length)
#define MORVALE_PAGER_SIGNATURE_S_GET(name) bool name(char* buffer, std::int32_t bufferSize)
#define MORVALE_PAGER_SIGNATURE_S_SET(name) bool name(const char* text)
#define MORVALE_PAGER_SIGNATURE_S_SET_TWIN(name) bool name(const char* text)
#define MORVALE_PAGER_SIGNATURE_W_GET(name) bool name(wchar_t* buffer, std::int32_t count)
#define MORVALE_PAGER_SIGNATURE_W_SET(name) bool name(const wchar_t* text)
#define MORVALE_PAGER_SIGNATURE_W_SET_TWIN(name) bool name(const wchar_t* text)
#define MORVALE_PAGER_SIGNATURE_F_GET(name) bool name(bool* value)
#define MORVALE_PAGER_SIGNATURE_F_SET(name) bool name(bool value)
#define MORVALE_PAGER_SIGNATURE_L_GET(name) bool name(std::int32_t* value)
#define MORVALE_PAGER_SIGNATURE_LONG_SET(name) bool name(std::int32_t value)
#define MORVALE_PAGER_SIGNATURE_I64_GET(name) bool name(std::int64_t* value)
#define MORVALE_PAGER_SIGNATURE_I64_SET(name) bool name(std::int64_t value)
#define MORVALE_PAGER_SIGNATURE_T_GET(name) bool name(std::int64_t* seconds)
#define MORVALE_PAGER_SIGNATURE_T_SET(name) bool name(std::int64_t seconds)
#define MORVALE_PAGER_SIGNATURE_T_RET(name) std::int64_t name()
#define MORVALE_PAGER_SIGNATURE_N_INC(name) bool name()
#define MORVALE_PAGER_SIGNATURE_N_GET(name) bool name(std::int32_t* value)
#define MORVALE_PAGER_SIGNATURE_N_RET(name) std::int32_t name()
#define MORVALE_PAGER_SIGNATURE_L_RET(name) std::int32_t name()
#define MORVALE_PAGER_SIGNATURE_L_RET64(name) std::int64_t name()
#define MORVALE_PAGER_SIGNATURE_L_FLAGVAL(name) bool name(bool* flag, std::int32_t* value)
#define MORVALE_PAGER_SIGNATURE_L_BYTE(name) bool name(std::uint8_t* value)
#define MORVALE_PAGER_SIGNATURE_L_BYTESET(name) bool name(std::uint8_t value)
#define MORVALE_PAGER_SIGNATURE_LS_SET(name) bool name(const std::vector<std::string>& list)
#define MORVALE_PAGER_SIGNATURE_LISTS_GET(name) bool name(std::vector<std::string>& list)
#define MORVALE_PAGER_SIGNATURE_R_GET_FLAG(name) bool name(bool* value)
#define MORVALE_PAGER_SIGNATURE_R_GET_INT(name) bool name(std::int32_t* value)
#define MORVALE_PAGER_SIGNATURE_R_SET_FLAG(name) bool name(bool value)
#define MORVALE_PAGER_SIGNATURE_R_SET_INT(name) bool name(std::int32_t value)
#define MORVALE_PAGER_SIGNATURE_KEYDATE_IS(name) bool name()
#define MORVALE_PAGER_SIGNATURE_KEYDATE_SET(name) void name(bool changed)
// Kind 0 to 3; any other kind fails.
#define MORVALE_PAGER_SIGNATURE_KEY_KIND_GET(name) bool name(std::uint32_t kind, std::uint8_t* buffer, std::uint32_t* size)
#define MORVALE_PAGER_SIGNATURE_KEY_KIND_SET(name) bool name(std::uint32_t kind, const std::uint8_t* data, std::uint32_t size)
#define MORVALE_PAGER_SIGNATURE_CERT_SAVE(name) bool name(OTACRRequest* request)
#define MORVALE_PAGER_SIGNATURE_CERT_LOAD(name) bool name(OTACRRequest* request)
// A copy of the message's entry id in a new block the caller frees with
// delete[].
#define MORVALE_PAGER_SIGNATURE_ENTRY_ID(name) bool name(std::uint8_t** block, std::uint32_t* size)

class Pager {
 public:
  // Result codes of Open.
  enum OpenResult : int {
    kOpened = 0,
    kBadFolderContents = 3,  // a message of either class missing, or a load failed
    kNoFolder = 6,           // no hidden folder, and create was false
    kMapiFailed = 7,
    kNoStoreOrMemory = 8,
  };

  // Binds the object to `store` (one reference held until Close), finds the
  // hidden folder and its two messages by their classes (the oldest of
  // each; messages of other classes are no concern), and loads both. With
  // `create` it first makes the folder and the messages that are missing,
  // and removes later messages of the two classes that concurrent creators
  // left, so that every creator binds to the same two. Closes the object
  // first; on any result but kOpened the object ends closed. `skipSync` asks for no
  // reconciliation with the database.
  virtual int Open(IMsgStore* store, bool create, bool skipSync) = 0;
  // Drops the listener, the loaded values and the store.
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  // Deletes the hidden folder of `store` with its messages; true also when
  // there is none.
  virtual bool DeleteHandheldInfoFolder(IMsgStore* store) = 0;
  // As Close, but keeps the store and deletes the hidden folder from it.
  virtual bool Reset() = 0;
  // Sets the listener told of changes to the configuration message.
  virtual bool EnableNotifications(PagerChangeListener* listener) = 0;
  // The trashed mark: set when the user's record no longer owns the object.
  virtual void SetTrashed(bool trashed) = 0;
  virtual bool IsTrashed() = 0;
  virtual PagerImp* GetPagerImp() = 0;
  // Creation time of the configuration message, seconds since 1970 (0
  // until an Open found it).
  virtual std::int64_t GetMessageCreationTime() = 0;
  // A free integer kept for callers (0 at first).
  virtual void SetAuxValue(std::int32_t value) = 0;
  virtual std::int32_t GetAuxValue() = 0;
  // The user's UserConfig Id, as the database object set it (0 before).
  virtual void SetUserId(std::int32_t userId) = 0;
  virtual std::int32_t GetUserId() = 0;
  // Writes the changed settings and statistics to the mailbox.
  virtual bool SaveChanges() = 0;
  // Reload, then LoadStats.
  virtual bool Refresh() = 0;
  // Re-reads the settings from the mailbox, keeping unsaved changes.
  virtual bool Reload() = 0;
  // Re-reads the statistics.
  virtual bool LoadStats() = 0;
  // Writes the changed statistics.
  virtual bool SaveStats() = 0;
  // A cheap round trip to the user's store; false when none is held.
  virtual bool PingMailbox() = 0;

  // The settings accessors (device/pager_accessors.h), in slot order.
#define MORVALE_PAGER_DECLARE(rule, name, store, tag) virtual MORVALE_PAGER_SIGNATURE_##rule(name) = 0;
  MORVALE_PAGER_ACCESSORS(MORVALE_PAGER_DECLARE)
#undef MORVALE_PAGER_DECLARE

  virtual ~Pager() = default;
};

// A new device object of `owner`, user id 0; null when it cannot be
// allocated. Does no I/O.
Pager* CreatePagerImp(PMDatabase* owner);

// The device configuration channel (records/config_channel.h) through
// which the configuration database delivers a user's certificate requests:
// one object for the process, holding nothing, callable from any thread.
ConfigChannel& GetDeviceConfigChannel();
