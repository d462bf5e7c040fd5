/*
 * Stores device configuration items in two database tables and reads them back. Each item is
 * turned into an XML document through the MSXML DOM and parsed back the same way. The Select
 * helpers reset a shared ODBCRecord and name its table and terms before each statement.
 * InsertItem, UpdateItem and DeleteItem build their XML first, then read and write on one record
 * inside InTransaction, which commits only when the body left *result at 0. GetItems reads the
 * view without a transaction and parses it row by row.
 */
#include "device/channel/config_channel_impl.h"

#include <exception>
#include <string>

#include "device/channel/base64.h"
#include "foundation/string_util.h"
#include "foundation/zev_string.h"
#include "platform/com/com_error.h"
#include "platform/win32/text.h"

using namespace xml;

namespace {

constexpr bool kAnd = ODBCRecord::kAnd;
constexpr auto kEqual = ODBCRecord::kEqual;

// A null BSTR, which _bstr_t holds for empty text, gives an empty string. Using length() rather
// than stopping at the first NUL keeps the full text.
std::wstring TextOf(const _bstr_t& text) {
  const wchar_t* chars = text;
  return chars == nullptr ? std::wstring() : std::wstring(chars, text.length());
}

// An element name in lower case, folded alike in every locale: a Turkish
// one folds 'I' to a dotless i.
std::wstring FoldedName(const std::wstring& name) {
  return win32_internal::FoldCase(name, win32_internal::Fold::kLower);
}

// A new, synchronous document; null when none can be made.
IXMLDOMDocumentPtr NewDocument() {
  RegisterXmlClasses();
  IXMLDOMDocumentPtr document;
  if (FAILED(document.CreateInstance(CLSID_DOMDocument60))) return nullptr;
  document->Putasync(VARIANT_FALSE);
  return document;
}

// Whether an XML document can hold every character of `text`: NUL, the
// other control characters but tab, line feed and carriage return, lone
// surrogates, U+FFFE and U+FFFF it cannot.
bool IsXmlText(const std::wstring& text) {
  for (const wchar_t c : text) {
    // Examples: tab (0x9) and 'A' (0x41) pass, while 0x1 and 0xFFFE make the whole text fail.
    const auto u = static_cast<std::uint32_t>(c);
    if (u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
        (u >= 0x10000 && u <= 0x10FFFF)) {
      continue;
    }
    return false;
  }
  return true;
}

// Throws `_com_error` for a text the item's XML could not be read back with.
void AppendText(IXMLDOMDocument* document, IXMLDOMNode* parent, const wchar_t* name, const std::wstring& text) {
  // Checked before anything is appended. The thrown error is caught in BuildItemXml, which reports
  // result 5 with an empty xml.
  if (!IsXmlText(text)) _com_issue_error(E_INVALIDARG);
  IXMLDOMElementPtr element = document->createElement(name);
  // Empty text leaves the element without a text node, so it reads back as an empty string.
  if (!text.empty()) element->Puttext(text.c_str());
  parent->appendChild(element);
}

// The value element's text by the item's type.
std::wstring ValueText(std::int32_t tableId, const std::wstring& text, std::int32_t number, const ByteBuffer& bytes) {
  // Bytes are stored as base64 and integers as decimal text; any other tableId stores the text
  // value unchanged.
  if (tableId == ConfigChanItem::kBytes) return EncodeBase64(bytes);
  if (tableId == ConfigChanItem::kInteger) return IntToWString(number);
  return text;
}

bool ReadValue(std::int32_t tableId, const std::wstring& text, std::wstring& textOut, std::int32_t& numberOut,
               ByteBuffer& bytesOut) {
  // A value that is not valid base64 fails here, and GetItems then reports result 4 for the whole
  // list.
  if (tableId == ConfigChanItem::kBytes) return DecodeBase64(text, bytesOut);
  if (tableId == ConfigChanItem::kInteger) {
    numberOut = WideTextToInt(text);
  } else {
    textOut = text;
  }
  return true;
}

// The decimal identity of the record's last insert.
bool ReadIdentity(const ODBCRecord& record, std::int32_t* id) {
  zev::ZEVString text;
  if (!record.GetIdentifier(text)) return false;
  const wchar_t* chars = text.GetWide();
  *id = WideTextToInt(chars != nullptr ? chars : L"");
  // An identity of 0 or less counts as a failure, so a write that yields no usable id aborts the
  // insert.
  return *id > 0;
}

}  // namespace

CConfigChannelImpl::CConfigChannelImpl() = default;
CConfigChannelImpl::~CConfigChannelImpl() = default;

bool CConfigChannelImpl::BuildItemXml(const ConfigChanItem& item, std::wstring& xml, int* result) {
  *result = kOk;
  xml.clear();
  try {
    IXMLDOMDocumentPtr document = NewDocument();
    if (document == nullptr) {
      *result = kXmlNotCreated;
      return false;
    }
    // The root is named after the type id, e.g. R9758 for kSyncDbTypeId.
    IXMLDOMElementPtr root = document->createElement((L"R" + IntToWString(syncDbTypeId_)).c_str());
    document->appendChild(root);
    AppendText(document, root, L"TableId", IntToWString(item.tableId));
    AppendText(document, root, L"ServerValue",
               ValueText(item.tableId, item.serverText, item.serverInt, item.serverBytes));
    AppendText(document, root, L"ClientValue",
               ValueText(item.tableId, item.clientText, item.clientInt, item.clientBytes));
    // The two flags are packed into bits: both set gives 3, only fieldAttr0 gives 1, only
    // fieldAttr1 gives 2. ParseItemXml unpacks the same bits.
    AppendText(document, root, L"FieldAttrs", IntToWString((item.fieldAttr1 ? 2 : 0) + (item.fieldAttr0 ? 1 : 0)));
    AppendText(document, root, L"SemanticID", item.semanticId);
    xml = TextOf(document->Getxml());
    return true;
  } catch (...) {
    // Clears any partial output so a failed build never hands back half a document.
    xml.clear();
    *result = kXmlNotCreated;
    return false;
  }
}

void CConfigChannelImpl::SelectDataById(ODBCRecord& record, int id) {
  // The record is reused for several statements within one transaction, so clearing earlier terms,
  // values and outputs keeps them from leaking into the next statement.
  record.Reset();
  record.SetTableName(L"SyncDeviceConfigData");
  record.AddWhereInt(L"Id", id, kAnd, kEqual);
}

void CConfigChannelImpl::SelectDataTable(ODBCRecord& record) {
  record.Reset();
  record.SetTableName(L"SyncDeviceConfigData");
}

void CConfigChannelImpl::SelectConfigById(ODBCRecord& record, int id) {
  record.Reset();
  record.SetTableName(L"SyncDeviceConfig");
  record.AddWhereInt(L"Id", id, kAnd, kEqual);
}

void CConfigChannelImpl::SelectConfigByOwner(ODBCRecord& record, int serverConfigId, int userConfigId) {
  record.Reset();
  record.SetTableName(L"SyncDeviceConfig");
  AddOwnerTerms(record, serverConfigId, userConfigId);
}

void CConfigChannelImpl::SelectConfigTable(ODBCRecord& record) {
  record.Reset();
  record.SetTableName(L"SyncDeviceConfig");
}

void CConfigChannelImpl::SelectDataViewByOwner(ODBCRecord& record, int serverConfigId, int userConfigId) {
  record.Reset();
  record.SetTableName(L"SyncDeviceConfigDataV");
  AddOwnerTerms(record, serverConfigId, userConfigId);
}

void CConfigChannelImpl::SelectItem(ODBCRecord& record, int serverConfigId, int userConfigId,
                                    const ConfigChanItem& item) {
  SelectDataViewByOwner(record, serverConfigId, userConfigId);
  record.AddWhereString(L"SemanticId", item.semanticId.c_str(), kAnd, kEqual);
}

// An id of 0 or less becomes IS NULL, matching WriteInsert, which leaves that column out. The
// SyncDbTypeId term restricts every selection to this channel's rows.
void CConfigChannelImpl::AddOwnerTerms(ODBCRecord& record, int serverConfigId, int userConfigId) {
  if (serverConfigId > 0) {
    record.AddWhereInt(L"ServerConfigId", serverConfigId, kAnd, kEqual);
  } else {
    record.AddWhereIsNull(L"ServerConfigId", kAnd);
  }
  if (userConfigId > 0) {
    record.AddWhereInt(L"UserConfigId", userConfigId, kAnd, kEqual);
  } else {
    record.AddWhereIsNull(L"UserConfigId", kAnd);
  }
  record.AddWhereInt(L"SyncDbTypeId", syncDbTypeId_, kAnd, kEqual);
}

bool CConfigChannelImpl::ParseItemXml(IXMLDOMDocument* document, ConfigChanItem& item, int tableId,
                                      std::wstring semanticId) {
  // Both flags default to true when the XML has no FieldAttrs element. Type and name start from
  // the row and are overridden by their elements.
  item.fieldAttr0 = true;
  item.fieldAttr1 = true;
  item.tableId = tableId;
  item.semanticId = std::move(semanticId);
  item.clientText.clear();
  item.serverText.clear();
  item.clientInt = 0;
  item.serverInt = 0;
  item.clientBytes.SetSize(0);
  item.serverBytes.SetSize(0);

  // Takes the root element's children. If the document has no element, first is null and its ->
  // throws, which GetItems catches as result 4.
  IXMLDOMNodePtr first = document->selectSingleNode(L"*");
  IXMLDOMNodeListPtr children = first->selectNodes(L"./*");
  for (LONG i = 0; i < children->Getlength(); ++i) {
    IXMLDOMNodePtr child = children->Getitem(i);
    // Folding lets names such as ClientValue and CLIENTVALUE match alike.
    const std::wstring name = FoldedName(TextOf(child->GetnodeName()));
    const std::wstring text = TextOf(child->Gettext());
    if (name == L"clientvalue") {
      // The value is read with the tableId in force at this point, so a TableId element placed
      // after the value does not change how the value was decoded.
      if (!ReadValue(item.tableId, text, item.clientText, item.clientInt, item.clientBytes)) return false;
    } else if (name == L"servervalue") {
      if (!ReadValue(item.tableId, text, item.serverText, item.serverInt, item.serverBytes)) return false;
    } else if (name == L"fieldattrs") {
      const int attributes = WideTextToInt(text);
      item.fieldAttr0 = (attributes & 1) != 0;
      item.fieldAttr1 = (attributes & 2) != 0;
    } else if (name == L"semanticid") {
      item.semanticId = text;
    } else if (name == L"tableid") {
      item.tableId = WideTextToInt(text);
    }
  }
  return true;
}

bool CConfigChannelImpl::GetItems(int serverConfigId, int userConfigId, std::list<ConfigChanItem>& items,
                                  int* result) {
  *result = kOk;
  try {
    ODBCRecord record(&database_);
    SelectDataViewByOwner(record, serverConfigId, userConfigId);
    std::int32_t collectionId = 0;
    std::int32_t tableId = 0;
    std::int32_t typeId = 0;
    std::wstring data;
    std::wstring semanticId;
    record.AddOutputInt(L"CollectionId", &collectionId);
    record.AddOutputInt(L"TableID", &tableId);
    record.AddOutputInt(L"SyncDbTypeId", &typeId);
    record.AddOutputString(L"Data", &data);
    record.AddOutputString(L"SemanticId", &semanticId);
    bool found = false;
    // An owner with no rows returns true before any document is made.
    if (!record.QueryFirstValue(&found)) {
      *result = kLookupFailed;
      return false;
    }
    if (!found) return true;
    IXMLDOMDocumentPtr document = NewDocument();
    if (document == nullptr) {
      *result = kLookupFailed;
      return false;
    }
    while (found) {
      ConfigChanItem item;
      // One document is reused for every row; each loadXML replaces its content.
      if (document->loadXML(data.c_str()) == VARIANT_FALSE ||
          !ParseItemXml(document, item, tableId, semanticId)) {
        *result = kLookupFailed;
        // Breaking keeps the items appended so far in the caller's list.
        break;
      }
      items.push_back(std::move(item));
      data.clear();
      semanticId.clear();
      tableId = 0;
      if (!record.GetNextRow(&found)) {
        *result = kLookupFailed;
        break;
      }
    }
  } catch (...) {
    *result = kLookupFailed;
  }
  return *result == kOk;
}

bool CConfigChannelImpl::ReadStored(ODBCRecord& record, int serverConfigId, int userConfigId,
                                    const ConfigChanItem& item, Stored* stored, bool* found) {
  SelectItem(record, serverConfigId, userConfigId, item);
  record.AddOutputInt(L"Id", &stored->id);
  record.AddOutputInt(L"SyncDeviceConfigDataId", &stored->dataId);
  record.AddOutputString(L"Data", &stored->data);
  record.AddOutputInt(L"TableID", &stored->tableId);
  *found = false;
  return record.GetFirstValue(found);
}

bool CConfigChannelImpl::WriteUpdate(ODBCRecord& record, const Stored& stored, const ConfigChanItem& item,
                                     const std::wstring& xml) {
  // Unchanged XML and type write nothing, so storing the same item twice costs one read.
  if (stored.data == xml && stored.tableId == item.tableId) return true;
  // Both tables carry the XML, so both rows are rewritten to keep them equal.
  SelectConfigById(record, stored.id);
  record.AddValueInt(L"TableID", item.tableId);
  record.AddValueString(L"Data", xml.c_str());
  if (!record.DoSetValue()) return false;
  SelectDataById(record, stored.dataId);
  record.AddValueString(L"Data", xml.c_str());
  return record.DoSetValue();
}

bool CConfigChannelImpl::ReadCollection(ODBCRecord& record, int serverConfigId, int userConfigId,
                                        const ConfigChanItem& item, std::int32_t* collection, bool* found) {
  SelectItem(record, serverConfigId, userConfigId, item);
  record.AddOutputInt(L"CollectionId", collection);
  *found = false;
  return record.GetFirstValue(found);
}

bool CConfigChannelImpl::WriteInsert(ODBCRecord& record, int serverConfigId, int userConfigId,
                                     const ConfigChanItem& item, const std::wstring& xml) {
  // The data row goes first because the config row stores its identity. Type is 1 for a user's
  // item and 0 otherwise.
  SelectDataTable(record);
  record.AddValueString(L"Data", xml.c_str());
  record.AddValueInt(L"Type", userConfigId > 0 ? 1 : 0);
  record.AddValueString(L"SemanticId", item.semanticId.c_str());
  std::int32_t dataId = 0;
  if (!record.DoCreateRecord() || !ReadIdentity(record, &dataId)) return false;

  SelectConfigTable(record);
  // Owner columns are left out when the id is 0 or less, so they stay NULL and AddOwnerTerms finds
  // them with IS NULL.
  if (userConfigId > 0) record.AddValueInt(L"UserConfigId", userConfigId);
  record.AddValueInt(L"SyncDbTypeId", syncDbTypeId_);
  record.AddValueInt(L"TableID", item.tableId);
  record.AddValueString(L"Data", xml.c_str());
  if (serverConfigId > 0) record.AddValueInt(L"ServerConfigId", serverConfigId);
  record.AddValueInt(L"SyncDeviceConfigDataId", dataId);
  std::int32_t configId = 0;
  if (!record.DoCreateRecord() || !ReadIdentity(record, &configId)) return false;

  // A user's item joins the collection of the server-wide item of its name,
  // else of the global one; any other item starts its own.
  std::int32_t collection = configId;
  if (userConfigId > 0) {
    std::int32_t found = 0;
    bool exists = false;
    if (!ReadCollection(record, serverConfigId, 0, item, &found, &exists)) return false;
    // Example: for owner (5, 7) the server item (5, 0) is tried first, then the global one (0, 0).
    // For (0, 7) the first look-up is already the global one, so the second is skipped.
    if (!exists && serverConfigId > 0 && !ReadCollection(record, 0, 0, item, &found, &exists)) return false;
    if (exists) collection = found;
  }
  // CollectionId is set by a second statement because the config row's own id is only known after
  // its insert.
  SelectConfigById(record, configId);
  record.AddValueInt(L"CollectionId", collection);
  return record.DoSetValue();
}

template <typename Body>
bool CConfigChannelImpl::InTransaction(int* result, const int& failure, Body body) {
  try {
    ODBCRecord record(&database_);
    if (!record.BeginTransaction()) {
      *result = failure;
      return false;
    }
    body(record);
    if (*result == kOk) {
      if (record.Commit()) return true;
      *result = failure;
      return false;
    }
    // Reached when the body set a failure code; its writes are undone.
    record.Rollback();
  } catch (...) {
    *result = failure;
  }
  return false;
}

bool CConfigChannelImpl::InsertItem(int serverConfigId, int userConfigId, const ConfigChanItem& item, int* result) {
  std::wstring xml;
  // Built before the transaction, so a build failure leaves result 5 and starts no transaction.
  if (!BuildItemXml(item, xml, result)) return false;
  int failure = kInsertFailed;
  return InTransaction(result, failure, [&](ODBCRecord& record) {
    Stored stored;
    bool found = false;
    if (!ReadStored(record, serverConfigId, userConfigId, item, &stored, &found)) {
      *result = failure;
    } else if (found) {
      // Stored meanwhile by another caller: this store becomes an update.
      failure = kUpdateFailed;
      if (!WriteUpdate(record, stored, item, xml)) *result = failure;
    } else if (!WriteInsert(record, serverConfigId, userConfigId, item, xml)) {
      *result = failure;
    }
  });
}

bool CConfigChannelImpl::UpdateItem(int serverConfigId, int userConfigId, const ConfigChanItem& item, int* result) {
  std::wstring xml;
  if (!BuildItemXml(item, xml, result)) return false;
  return InTransaction(result, kUpdateFailed, [&](ODBCRecord& record) {
    Stored stored;
    bool found = false;
    // A missing item is reported as result 2 like a failed write.
    if (!ReadStored(record, serverConfigId, userConfigId, item, &stored, &found) || !found ||
        !WriteUpdate(record, stored, item, xml)) {
      *result = kUpdateFailed;
    }
  });
}

bool CConfigChannelImpl::DeleteItem(int serverConfigId, int userConfigId, const ConfigChanItem& item, int* result,
                                    bool* notFound) {
  *result = kOk;
  // The name reaches the statement as NUL-terminated text, where one holding
  // a NUL would stand for another item's name. No item has such a name, as
  // storing it is refused.
  if (item.semanticId.find(L'\0') != std::wstring::npos) {
    *result = kDeleteFailed;
    if (notFound != nullptr) *notFound = true;
    return false;
  }
  bool missing = false;
  // missing is true only when the look-up succeeded and found nothing, so a failed query still
  // reports false through notFound.
  const bool deleted = InTransaction(result, kDeleteFailed, [&](ODBCRecord& record) {
    SelectItem(record, serverConfigId, userConfigId, item);
    std::int32_t id = 0;
    record.AddOutputInt(L"Id", &id);
    bool found = false;
    const bool queried = record.GetFirstValue(&found);
    if (!queried || !found) {
      missing = queried;
      *result = kDeleteFailed;
      return;
    }
    SelectConfigById(record, id);
    std::int32_t dataId = 0;
    record.AddOutputInt(L"SyncDeviceConfigDataId", &dataId);
    // Reads the config row again by id to get the data row's id before deleting it.
    const bool read = record.GetFirstValue(&found);
    if (read && !found) {
      // Deleted by another caller since the look-up above: the owner no
      // longer has the item.
      missing = true;
      *result = kDeleteFailed;
    } else if (!read || !record.DeleteRecord()) {
      *result = kDeleteFailed;
    } else if (userConfigId > 0) {
      // A server-wide or global item's data row stays.
      SelectDataById(record, dataId);
      // Only a user's data row is deleted; server-wide and global items keep theirs.
      if (!record.DeleteRecord()) *result = kDeleteFailed;
    }
  });
  // Written on success too, as false.
  if (notFound != nullptr) *notFound = missing;
  return deleted;
}
