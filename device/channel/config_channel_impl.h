// CConfigChannelImpl: the device configuration channel over the record
// layer, one object per call of the channel's entry points
// (config_channel_api.h), which hold the contract.
//
// Items live in two tables of the configuration database: SyncDeviceConfig
// (one row per owner and item, SyncDbTypeId 9758) and SyncDeviceConfigData
// (the item's data), read through the view SyncDeviceConfigDataV. An owner
// is (serverConfigId, userConfigId); 0 or less stands for none, selected as
// NULL and inserted as NULL. Each row carries the item as XML:
//
//   <R9758><TableId>1</TableId><ServerValue>Cv8=</ServerValue>
//   <ClientValue>Cv8=</ClientValue><FieldAttrs>3</FieldAttrs>
//   <SemanticID>name</SemanticID></R9758>
//
// a value written by the item's tableId: 1 the bytes as padded base64, 2 a
// signed decimal, otherwise the text; an empty text or name leaves its
// element empty. Reading matches child names ignoring case (folded alike
// in every locale), in any order, and reads a value by the tableId in force
// when its element comes.
//
// Result codes: 0 success; 1 insert failed; 2 update failed or no such
// item; 3 delete failed or no such item; 4 look-up or list failed (query,
// no such item, XML not made or not loadable, a byte value that is not
// base64); 5 the XML of an item could not be built.
//
// Threads: an object is used by one thread, which must be in a COM
// apartment; objects on several threads share only the connection pool and
// the setters' per-name locks (config_channel_api.h).
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "db/odbc_database.h"
#include "db/odbc_record.h"
#include "records/config_chan_item.h"
#include "platform/xml/xml.h"

class CConfigChannelImpl {
 public:
  enum Result : int {
    kOk = 0,
    kInsertFailed = 1,
    kUpdateFailed = 2,
    kDeleteFailed = 3,
    kLookupFailed = 4,
    kXmlNotCreated = 5,
  };
  static constexpr std::int32_t kSyncDbTypeId = 9758;

  // Makes the object's ODBCDatabase, which reads its registry settings.
  CConfigChannelImpl();
  virtual ~CConfigChannelImpl();
  CConfigChannelImpl(const CConfigChannelImpl&) = delete;
  CConfigChannelImpl& operator=(const CConfigChannelImpl&) = delete;

  // The item's XML; false with *result 5 when the document cannot be made
  // or built, or a text or name holds a character XML cannot carry (NUL,
  // another control character but tab, line feed and carriage return, a
  // lone surrogate, U+FFFE or U+FFFF).
  virtual bool BuildItemXml(const ConfigChanItem& item, std::wstring& xml, int* result);
  // Each selection resets the record, then names the table and its terms.
  virtual void SelectDataById(ODBCRecord& record, int id);
  virtual void SelectDataTable(ODBCRecord& record);
  virtual void SelectConfigById(ODBCRecord& record, int id);
  virtual void SelectConfigByOwner(ODBCRecord& record, int serverConfigId, int userConfigId);
  virtual void SelectConfigTable(ODBCRecord& record);
  virtual void SelectDataViewByOwner(ODBCRecord& record, int serverConfigId, int userConfigId);
  virtual void SelectItem(ODBCRecord& record, int serverConfigId, int userConfigId, const ConfigChanItem& item);
  // The item read from a loaded document, its type and name preset from
  // the row; false when a byte value is not base64.
  virtual bool ParseItemXml(xml::IXMLDOMDocument* document, ConfigChanItem& item, int tableId,
                            std::wstring semanticId);

  // Appends every item of the owner to `items`.
  bool GetItems(int serverConfigId, int userConfigId, std::list<ConfigChanItem>& items, int* result);
  // Stores the item: inserted, or updated when the owner has one of its
  // name when the insert's transaction looks (so a name is never stored
  // twice by setters of this process).
  bool InsertItem(int serverConfigId, int userConfigId, const ConfigChanItem& item, int* result);
  bool UpdateItem(int serverConfigId, int userConfigId, const ConfigChanItem& item, int* result);
  // *notFound (may be null) tells a code 3 for an item the owner does not
  // have (a name holding a NUL included, which no item has, and one another
  // caller deleted first) from a delete that failed.
  bool DeleteItem(int serverConfigId, int userConfigId, const ConfigChanItem& item, int* result,
                  bool* notFound = nullptr);

 private:
  // A stored item as the update reads it.
  struct Stored {
    std::int32_t id = 0;
    std::int32_t dataId = 0;
    std::wstring data;
    std::int32_t tableId = 0;
  };
  // The owner's three terms.
  void AddOwnerTerms(ODBCRecord& record, int serverConfigId, int userConfigId);
  // Looks the item up inside the record's transaction; false when the
  // query failed.
  bool ReadStored(ODBCRecord& record, int serverConfigId, int userConfigId, const ConfigChanItem& item,
                  Stored* stored, bool* found);
  // Rewrites both rows of a stored item when its XML or type changed.
  bool WriteUpdate(ODBCRecord& record, const Stored& stored, const ConfigChanItem& item, const std::wstring& xml);
  // Inserts both rows and joins the item to its collection.
  bool WriteInsert(ODBCRecord& record, int serverConfigId, int userConfigId, const ConfigChanItem& item,
                   const std::wstring& xml);
  // The CollectionId of the item stored for another owner; false when the
  // query failed, *found false when there is none.
  bool ReadCollection(ODBCRecord& record, int serverConfigId, int userConfigId, const ConfigChanItem& item,
                      std::int32_t* collection, bool* found);
  // Runs `body` (which sets *result when a step fails) on a record inside a
  // transaction: committed when *result is still 0, else rolled back. A
  // transaction that cannot begin or commit, or an exception, sets
  // `failure`, read when it happens. True when committed.
  template <typename Body>
  bool InTransaction(int* result, const int& failure, Body body);

  ODBCDatabase database_;
  std::int32_t syncDbTypeId_ = kSyncDbTypeId;
};
