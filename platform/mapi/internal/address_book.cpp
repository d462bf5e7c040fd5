#include "platform/mapi/internal/address_book.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/internal/entry_id.h"
#include "platform/mapi/internal/table.h"
#include "platform/mapi/internal/text.h"

namespace mapi_internal {
namespace {

// Reads every row's first column as a number.
HRESULT CollectIds(Statement& read, std::vector<std::int64_t>* ids, Failure* failure) {
  for (;;) {
    bool row = false;
    const HRESULT hr = read.Step(&row, failure);
    if (FAILED(hr) || !row) return hr;
    ids->push_back(read.Int(0));
  }
}

// The columns of a mail user's row, each read as column i + 1 of a
// statement's row (its first column is the user's number).
enum UserColumn : int {
  kDisplayName,
  kAlias,
  kEmailAddress,
  kAddressType,
  kSmtpAddress,
  kHomeMdb,
  kProxyAddresses,
  kUserColumns
};
constexpr const char* kUserColumnNames[kUserColumns] = {
    "u.display_name", "u.alias",    "u.email_address",  "u.address_type",
    "u.smtp_address", "u.home_mdb", "u.proxy_addresses"};

// A mail user's properties in the order of their identifiers, each with
// the column it is read from (-1: a value of its own).
struct UserProperty {
  ULONG tag;
  int column;
};
constexpr UserProperty kUserProperties[] = {
    {PR_OBJECT_TYPE, -1},           {PR_ENTRYID, kEmailAddress},      {PR_DISPLAY_NAME, kDisplayName},
    {PR_ADDRTYPE, kAddressType},    {PR_EMAIL_ADDRESS, kEmailAddress}, {PR_DISPLAY_TYPE, -1},
    {PR_SMTP_ADDRESS, kSmtpAddress}, {PR_ACCOUNT, kAlias},             {PR_SEND_RICH_INFO, -1},
    {PR_EMS_AB_HOME_MDB, kHomeMdb}, {PR_EMS_AB_PROXY_ADDRESSES, kProxyAddresses}};

// The set (bit i: kUserProperties[i]) of the properties of the tags
// `wanted` (every one when null).
unsigned UserPropertiesOf(const std::vector<ULONG>* wanted) {
  if (wanted == nullptr) return (1u << std::size(kUserProperties)) - 1;
  unsigned properties = 0;
  for (const ULONG tag : *wanted) {
    for (std::size_t i = 0; i < std::size(kUserProperties); ++i) {
      if (PROP_ID(kUserProperties[i].tag) == PROP_ID(tag)) {
        properties |= 1u << i;
        break;
      }
    }
  }
  return properties;
}

// The set (bit i: column i) of the columns a set of properties is read from.
unsigned ColumnsOf(unsigned properties) {
  unsigned columns = 0;
  for (std::size_t i = 0; i < std::size(kUserProperties); ++i) {
    if ((properties >> i & 1) != 0 && kUserProperties[i].column >= 0) {
      columns |= 1u << kUserProperties[i].column;
    }
  }
  return columns;
}

// The statements that read mail users, by what follows their columns.
enum UserRead : int {
  kByNameKey,
  kByNameKeyWithin,  // a container's number bound second
  kByEmailKey,
  kByEmailKeyWithin,
  kByNumber,
  kByNumberAndEmailKey,
  kUserReads
};
constexpr const char* kUserReadClauses[kUserReads] = {
    "FROM name_keys k JOIN users u ON u.id = k.user WHERE k.key = ? AND ? IS NULL ORDER BY k.user LIMIT ?",
    ("FROM name_keys k JOIN members m ON m.user = k.user JOIN users u ON u.id = k.user "
     "WHERE k.key = ? AND m.container = ? ORDER BY k.user LIMIT ?"),
    "FROM users u WHERE u.email_key = ? AND ? IS NULL LIMIT ?",
    "FROM users u JOIN members m ON m.user = u.id WHERE u.email_key = ? AND m.container = ? LIMIT ?",
    "FROM users u WHERE u.id = ?",
    "FROM users u WHERE u.id = ? AND u.email_key = ?"};

// The text of statement `read` that selects the user's number and the
// columns of the set `columns`, NULL in the place of each other one (so
// that every column keeps its place): SQLite copies each text it reads out
// of a row, so a column no property needs is not read. Made on its first
// use and kept for the process's life, as the database keeps statements by
// the address of their text.
const char* UserSql(UserRead read, unsigned columns) {
  static std::once_flag made[kUserReads][1u << kUserColumns];
  static std::string texts[kUserReads][1u << kUserColumns];
  std::call_once(made[read][columns], [&] {
    std::string& text = texts[read][columns];
    text = "SELECT u.id";
    for (int column = 0; column < kUserColumns; ++column) {
      text += ", ";
      text += (columns >> column & 1) != 0 ? kUserColumnNames[column] : "NULL";
    }
    text += " ";
    text += kUserReadClauses[read];
  });
  return texts[read][columns].c_str();
}

// The properties of the set `properties` of the mail user of the row
// `read` stands on, read by a statement of UserSql that selects the
// columns they are read from, added in the order of their identifiers.
HRESULT ReadUser(const Statement& read, unsigned properties, PropertyBag* bag, Failure* failure) {
  PropertyBag user;
  user.reserve(static_cast<std::size_t>(__builtin_popcount(properties)));
  for (std::size_t i = 0; i < std::size(kUserProperties); ++i) {
    const UserProperty& property = kUserProperties[i];
    const int column = property.column + 1;
    // A property of a column is absent while the column is NULL; the entry
    // identifier is made of the e-mail address all the same.
    if ((properties >> i & 1) == 0 ||
        (property.column >= 0 && property.tag != PR_ENTRYID && read.IsNull(column))) {
      continue;
    }
    Value& value = user[PROP_ID(property.tag)];
    switch (property.tag) {
      case PR_OBJECT_TYPE:
        value = LongValue(static_cast<std::int32_t>(MAPI_MAILUSER));
        break;
      case PR_ENTRYID:
        value = BinaryValue(AddressBookEntryId(DT_MAILUSER, read.TextView(column)));
        break;
      case PR_DISPLAY_TYPE:
        value = LongValue(static_cast<std::int32_t>(DT_MAILUSER));
        break;
      case PR_SEND_RICH_INFO:
        value = BoolValue(true);
        break;
      case PR_EMS_AB_PROXY_ADDRESSES:
        if (!DecodeFromStorage(PT_MV_UNICODE, read.Blob(column), &value)) {
          *failure = Failure{MAPI_E_CORRUPT_DATA, "a mail user's proxy addresses cannot be read", 0};
          return MAPI_E_CORRUPT_DATA;
        }
        break;
      default:
        value.type = PT_UNICODE;
        value.data = read.Text(column);
        break;
    }
  }
  *bag = std::move(user);
  return S_OK;
}

// The number the profile gives the container of a name, found by that
// name once per state of the profile: kept with the change stamp of the
// state it was found in, and found again in any state after a change (a
// build of the profile numbers the containers anew).
class ContainerNumber {
 public:
  explicit ContainerNumber(std::string name) : name_(std::move(name)) {}

  // The container's number in the state the operation reads, in *number;
  // *held false when the profile holds no container of that name. Called
  // within an operation, under the context's lock.
  HRESULT Find(Database& db, std::int64_t* number, bool* held, Failure* failure) {
    std::pair<std::int64_t, std::int64_t> stamp;
    HRESULT hr = db.ChangeStamp(&stamp, failure);
    if (FAILED(hr)) return hr;
    if (!known_ || stamp != stamp_) {
      known_ = false;
      Statement read;
      hr = db.Prepare("SELECT id FROM containers WHERE name = ?", &read, failure);
      if (FAILED(hr)) return hr;
      read.BindText(1, name_);
      bool row = false;
      hr = read.Step(&row, failure);
      if (FAILED(hr)) return hr;
      held_ = row;
      number_ = row ? read.Int(0) : 0;
      stamp_ = stamp;
      known_ = true;
    }
    *number = number_;
    *held = held_;
    return S_OK;
  }

 private:
  const std::string name_;
  bool known_ = false;  // number_ and held_ are those of the state of stamp_
  std::pair<std::int64_t, std::int64_t> stamp_;
  bool held_ = false;
  std::int64_t number_ = 0;
};

// The users a name matches, within the container of number `container` or
// (null) the whole address book, at most `limit` of them, by number; with
// `properties`, each with its properties of the tags `wanted` (every one
// when null), read by the same statement.
HRESULT FindUsers(Database& db, const NameQuery& query, const std::int64_t* container,
                  std::int64_t limit, bool properties, const std::vector<ULONG>* wanted,
                  std::vector<RowKey>* users, Failure* failure) {
  // By [e-mail address only][within a container].
  static const char* const kIdSql[2][2] = {
      {"SELECT user FROM name_keys WHERE key = ? AND ? IS NULL ORDER BY user LIMIT ?",
       "SELECT k.user FROM name_keys k JOIN members m ON m.user = k.user "
       "WHERE k.key = ? AND m.container = ? ORDER BY k.user LIMIT ?"},
      {"SELECT id FROM users WHERE email_key = ? AND ? IS NULL LIMIT ?",
       "SELECT u.id FROM users u JOIN members m ON m.user = u.id "
       "WHERE u.email_key = ? AND m.container = ? LIMIT ?"}};
  static constexpr UserRead kReads[2][2] = {{kByNameKey, kByNameKeyWithin}, {kByEmailKey, kByEmailKeyWithin}};
  const bool within = container != nullptr;
  const unsigned asked = properties ? UserPropertiesOf(wanted) : 0;
  const char* const sql = properties ? UserSql(kReads[query.emailOnly][within], ColumnsOf(asked))
                                     : kIdSql[query.emailOnly][within];
  Statement read;
  HRESULT hr = db.Prepare(sql, &read, failure);
  if (FAILED(hr)) return hr;
  read.BindText(1, query.key);
  if (container != nullptr) {
    read.Bind(2, *container);
  } else {
    read.BindNull(2);
  }
  read.Bind(3, limit);
  for (;;) {
    bool row = false;
    hr = read.Step(&row, failure);
    if (FAILED(hr) || !row) return hr;
    RowKey& user = users->emplace_back();
    user.id = read.Int(0);
    if (properties) {
      hr = ReadUser(read, asked, &user.row.emplace(), failure);
      if (FAILED(hr)) return hr;
    }
  }
}

// The users a name matches within the container `container` stands for,
// found by its name (none while the profile holds no such container), as
// FindUsers gives them.
HRESULT FindUsersIn(Database& db, ContainerNumber& container, const NameQuery& query,
                    std::int64_t limit, const std::vector<ULONG>* wanted, std::vector<RowKey>* users,
                    Failure* failure) {
  std::int64_t number = 0;
  bool held = false;
  const HRESULT hr = container.Find(db, &number, &held, failure);
  if (FAILED(hr) || !held) return hr;
  return FindUsers(db, query, &number, limit, true, wanted, users, failure);
}

// The properties of mail user `id` of the tags `wanted` (every one when
// null); with `emailKey`, only while the user of that number has that
// folded e-mail address. MAPI_E_NOT_FOUND when there is no such user.
HRESULT LoadUser(Database& db, std::int64_t id, const std::string* emailKey,
                 const std::vector<ULONG>* wanted, PropertyBag* bag, Failure* failure) {
  const unsigned asked = UserPropertiesOf(wanted);
  Statement read;
  HRESULT hr = db.Prepare(UserSql(emailKey == nullptr ? kByNumber : kByNumberAndEmailKey, ColumnsOf(asked)),
                          &read, failure);
  if (FAILED(hr)) return hr;
  read.Bind(1, id);
  if (emailKey != nullptr) read.BindText(2, *emailKey);
  bool row = false;
  hr = read.Step(&row, failure);
  if (FAILED(hr)) return hr;
  if (!row) {
    *failure = Failure{MAPI_E_NOT_FOUND, "the address book holds no such mail user", 0};
    return MAPI_E_NOT_FOUND;
  }
  return ReadUser(read, asked, bag, failure);
}

struct ContainerRow {
  std::int64_t id = 0;  // 0: the root
  std::string name;
  std::string displayName;
  bool global = false;
  bool hasChildren = false;
};

HRESULT LoadContainer(Database& db, const char* sql, const std::function<void(Statement&)>& bind,
                      ContainerRow* container, Failure* failure) {
  Statement read;
  HRESULT hr = db.Prepare(sql, &read, failure);
  if (FAILED(hr)) return hr;
  bind(read);
  bool row = false;
  hr = read.Step(&row, failure);
  if (FAILED(hr)) return hr;
  if (!row) {
    *failure = Failure{MAPI_E_NOT_FOUND, "the address book holds no such container", 0};
    return MAPI_E_NOT_FOUND;
  }
  container->id = read.Int(0);
  container->name = read.Text(1);
  container->displayName = read.Text(2);
  container->global = read.Int(3) != 0;
  container->hasChildren = read.Int(4) != 0;
  return S_OK;
}

// The columns of a container row, before its WHERE clause.
#define MAPI_CONTAINER_COLUMNS                  \
  "SELECT id, name, display_name, is_global, " \
  "EXISTS (SELECT 1 FROM containers c WHERE c.parent = containers.id) FROM containers "

HRESULT LoadContainerByName(Database& db, const std::string& name, ContainerRow* container,
                            Failure* failure) {
  return LoadContainer(db, MAPI_CONTAINER_COLUMNS "WHERE name = ?",
                       [&](Statement& s) { s.BindText(1, name); }, container, failure);
}

HRESULT LoadContainerById(Database& db, std::int64_t id, ContainerRow* container, Failure* failure) {
  return LoadContainer(db, MAPI_CONTAINER_COLUMNS "WHERE id = ?", [&](Statement& s) { s.Bind(1, id); },
                       container, failure);
}

#undef MAPI_CONTAINER_COLUMNS

PropertyBag ContainerProperties(const ContainerRow& container) {
  PropertyBag bag;
  bag[PROP_ID(PR_ENTRYID)] = BinaryValue(AddressBookEntryId(DT_CONTAINER, container.name));
  bag[PROP_ID(PR_OBJECT_TYPE)] = LongValue(static_cast<std::int32_t>(MAPI_ABCONT));
  if (container.id == 0) {
    bag[PROP_ID(PR_CONTAINER_FLAGS)] = LongValue(static_cast<std::int32_t>(AB_SUBCONTAINERS | AB_UNMODIFIABLE));
    return bag;
  }
  bag[PROP_ID(PR_DISPLAY_NAME)] = TextValue(container.displayName);
  bag[PROP_ID(PR_DISPLAY_TYPE)] =
      LongValue(static_cast<std::int32_t>(container.global ? DT_GLOBAL : DT_NOT_SPECIFIC));
  bag[PROP_ID(PR_CONTAINER_FLAGS)] = LongValue(static_cast<std::int32_t>(
      AB_RECIPIENTS | AB_UNMODIFIABLE | (container.hasChildren ? AB_SUBCONTAINERS : 0)));
  bag[PROP_ID(PR_AB_PROVIDER_ID)] = BinaryValue(
      std::string(reinterpret_cast<const char*>(kAddressBookProvider), sizeof(kAddressBookProvider)));
  bag[PROP_ID(PR_EMS_AB_CONTAINERID)] =
      LongValue(container.global ? 0 : static_cast<std::int32_t>(container.id));
  return bag;
}

// The containers below the container of a name ("": the root), found by
// its name at each read.
class HierarchySource final : public RowSource {
 public:
  HierarchySource(std::shared_ptr<Context> context, std::string container, bool deep)
      : context_(std::move(context)), container_(std::move(container)), deep_(deep) {}

  HRESULT Keys(const Condition*, const std::vector<ULONG>&, std::vector<RowKey>* keys,
               Failure* failure) override {
    ContainerRow top;
    if (!container_.empty()) {
      const HRESULT hr = LoadContainerByName(*context_->db, container_, &top, failure);
      if (hr == MAPI_E_NOT_FOUND) return S_OK;  // gone: it holds nothing
      if (FAILED(hr)) return hr;
    }
    return Walk(top.id, 0, keys, failure);
  }

  HRESULT Read(const RowKey& key, PropertyBag* row, Failure* failure) override {
    ContainerRow container;
    const HRESULT hr = LoadContainerById(*context_->db, key.id, &container, failure);
    if (FAILED(hr)) return hr;
    *row = ContainerProperties(container);
    (*row)[PROP_ID(PR_DEPTH)] = LongValue(key.depth);
    return S_OK;
  }

  std::vector<ULONG> DefaultColumns() const override {
    return {PR_ENTRYID, PR_DISPLAY_NAME, PR_OBJECT_TYPE, PR_DISPLAY_TYPE, PR_DEPTH};
  }

 private:
  HRESULT Walk(std::int64_t parent, LONG depth, std::vector<RowKey>* keys, Failure* failure) {
    Statement read;
    HRESULT hr = context_->db->Prepare("SELECT id FROM containers WHERE parent IS ? ORDER BY id",
                                       &read, failure);
    if (FAILED(hr)) return hr;
    if (parent == 0) {
      read.BindNull(1);
    } else {
      read.Bind(1, parent);
    }
    std::vector<std::int64_t> ids;
    hr = CollectIds(read, &ids, failure);
    for (std::size_t i = 0; SUCCEEDED(hr) && i < ids.size(); ++i) {
      keys->push_back({ids[i], depth, std::nullopt});
      if (deep_) hr = Walk(ids[i], depth + 1, keys, failure);
    }
    return hr;
  }

  std::shared_ptr<Context> context_;
  std::string container_;
  bool deep_;
};

// The name query of a restriction that only rows matching it can meet: a
// PR_ANR restriction, or an AND holding one.
const NameQuery* AnrOf(const Condition* condition) {
  if (condition == nullptr) return nullptr;
  if (condition->kind == RES_PROPERTY && condition->anr) return &condition->name;
  if (condition->kind == RES_AND) {
    for (const Condition& child : condition->children) {
      if (const NameQuery* query = AnrOf(&child)) return query;
    }
  }
  return nullptr;
}

// The mail users of the container of a name, found by its name in each
// state of the profile the table reads (ContainerNumber).
class ContentsSource final : public RowSource {
 public:
  ContentsSource(std::shared_ptr<Context> context, std::shared_ptr<ContainerNumber> container)
      : context_(std::move(context)), container_(std::move(container)) {}

  // The users of a PR_ANR restriction come with the properties the table
  // asks for, read by the one statement that finds them.
  HRESULT Keys(const Condition* restriction, const std::vector<ULONG>& wanted, std::vector<RowKey>* keys,
               Failure* failure) override {
    if (const NameQuery* query = AnrOf(restriction)) {
      return FindUsersIn(*context_->db, *container_, *query, -1, &wanted, keys, failure);
    }
    std::int64_t number = 0;
    bool held = false;
    HRESULT hr = container_->Find(*context_->db, &number, &held, failure);
    if (FAILED(hr) || !held) return hr;
    Statement read;
    std::vector<std::int64_t> ids;
    hr = context_->db->Prepare("SELECT user FROM members WHERE container = ? ORDER BY user", &read, failure);
    if (SUCCEEDED(hr)) {
      read.Bind(1, number);
      hr = CollectIds(read, &ids, failure);
    }
    for (std::int64_t id : ids) keys->push_back({id, 0, std::nullopt});
    return hr;
  }

  HRESULT Read(const RowKey& key, PropertyBag* row, Failure* failure) override {
    return LoadUser(*context_->db, key.id, nullptr, nullptr, row, failure);
  }

  bool AnswersAnr() const override { return true; }

  std::vector<ULONG> DefaultColumns() const override {
    return {PR_ENTRYID, PR_DISPLAY_NAME, PR_ADDRTYPE, PR_EMAIL_ADDRESS, PR_OBJECT_TYPE,
            PR_DISPLAY_TYPE};
  }

 private:
  std::shared_ptr<Context> context_;
  std::shared_ptr<ContainerNumber> container_;
};

// The name an address-list entry asks to resolve, if it has one.
std::optional<std::string> EntryName(const ADRENTRY& entry) {
  for (ULONG i = 0; i < entry.cValues; ++i) {
    const SPropValue& value = entry.rgPropVals[i];
    if (PROP_ID(value.ulPropTag) != PROP_ID(PR_DISPLAY_NAME)) continue;
    if (PROP_TYPE(value.ulPropTag) == PT_STRING8 && value.Value.lpszA != nullptr) {
      return Utf8FromAnsi(value.Value.lpszA);
    }
    if (PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW != nullptr) {
      return Utf8FromWide(value.Value.lpszW);
    }
  }
  return std::nullopt;
}

const SPropValue* FindValue(const ADRENTRY& entry, ULONG tag) {
  for (ULONG i = 0; i < entry.cValues; ++i) {
    if (entry.rgPropVals[i].ulPropTag == tag) return &entry.rgPropVals[i];
  }
  return nullptr;
}

// Replaces an entry's values by `tags` taken from `user`, followed (with
// `keepOthers`) by the entry's values of other identifiers; the entry stays
// as it was when memory runs out (MAPI_E_NOT_ENOUGH_MEMORY) or a value to
// keep cannot be copied (MAPI_E_INVALID_PARAMETER, see CopyProps).
HRESULT ReplaceEntry(ADRENTRY* entry, const PropertyBag& user, const std::vector<ULONG>& tags,
                     bool unicode, bool keepOthers) {
  auto asked = [&](ULONG tag) {
    return std::any_of(tags.begin(), tags.end(), [&](ULONG t) { return PROP_ID(t) == PROP_ID(tag); });
  };
  std::vector<SPropValue> kept;
  if (keepOthers) {
    for (ULONG i = 0; i < entry->cValues; ++i) {
      if (!asked(entry->rgPropVals[i].ulPropTag)) kept.push_back(entry->rgPropVals[i]);
    }
  }
  const std::size_t count = tags.size() + kept.size();
  const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(SPropValue);
  void* block = nullptr;
  if (bytes > 0xFFFFFFFFu || MAPIAllocateBuffer(static_cast<ULONG>(bytes), &block) != S_OK) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  auto* values = static_cast<SPropValue*>(block);
  HRESULT hr = S_OK;
  for (std::size_t i = 0; SUCCEEDED(hr) && i < tags.size(); ++i) {
    const auto found = user.find(PROP_ID(tags[i]));
    hr = FillProp(found != user.end() ? &found->second : nullptr, tags[i], unicode, false, block,
                  &values[i]);
  }
  if (SUCCEEDED(hr) && !kept.empty()) {
    hr = CopyProps(kept.data(), static_cast<ULONG>(kept.size()), block, values + tags.size());
  }
  if (FAILED(hr)) {
    MAPIFreeBuffer(block);
    return hr;
  }
  MAPIFreeBuffer(entry->rgPropVals);
  entry->rgPropVals = values;
  entry->cValues = static_cast<ULONG>(count);
  return S_OK;
}

// `tags` with each narrow text tag made wide, for a call under MAPI_UNICODE.
std::vector<ULONG> WideTextTags(std::vector<ULONG> tags) {
  for (ULONG& tag : tags) {
    if (PROP_TYPE(tag) == PT_STRING8) tag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
  }
  return tags;
}

// The text of ReplaceEntry's failure `hr`.
const char* ReplaceFailure(HRESULT hr) {
  return hr == MAPI_E_NOT_ENOUGH_MEMORY ? "out of memory" : "an entry holds a value that cannot be copied";
}

// A mail user is its e-mail address (the entry identifier's name); the
// number of its row is what the profile held when the object last found
// it. A build of the profile numbers the users anew, so a number counts
// only while its row still has the user's e-mail key; else the user is
// found again by that key, or is gone (MAPI_E_NOT_FOUND).
class MailUser final : public ReadOnlyPropObject<IMailUser> {
 public:
  MailUser(std::shared_ptr<Context> context, std::int64_t id, std::string emailKey)
      : ReadOnlyPropObject(std::move(context)), id_(id), emailKey_(std::move(emailKey)) {}

 private:
  HRESULT Current(const SPropTagArray* wanted, PropertyBag* bag, Failure* failure) override {
    std::vector<ULONG> tags;
    if (wanted != nullptr) tags.assign(wanted->aulPropTag, wanted->aulPropTag + wanted->cValues);
    const std::vector<ULONG>* asked = wanted != nullptr ? &tags : nullptr;
    HRESULT hr = LoadUser(db(), id_, &emailKey_, asked, bag, failure);
    if (hr != MAPI_E_NOT_FOUND) return hr;
    std::vector<RowKey> users;
    hr = FindUsers(db(), NameQuery{true, emailKey_}, nullptr, 1, true, asked, &users, failure);
    if (FAILED(hr)) return hr;
    if (users.empty()) {
      return mapi_internal::Refuse(failure, MAPI_E_NOT_FOUND,
                                   "the mail user is no longer in the address book");
    }
    id_ = users[0].id;
    *bag = std::move(*users[0].row);
    return S_OK;
  }

  std::int64_t id_;
  const std::string emailKey_;  // folded
};

HRESULT OpenAddressBookEntry(const std::shared_ptr<Context>& context, ULONG cbEntryID,
                             LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                             ULONG* lpulObjType, LPUNKNOWN* lppUnk, Failure* failure);

class ABContainer final : public ReadOnlyPropObject<IABContainer> {
 public:
  ABContainer(std::shared_ptr<Context> context, ContainerRow row)
      : ReadOnlyPropObject(std::move(context)),
        row_(std::move(row)),
        number_(std::make_shared<ContainerNumber>(row_.name)) {}

  HRESULT GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IMAPIContainer::GetContentsTable")) return hr;
    if (lppTable == nullptr) return MAPI_E_INVALID_PARAMETER;
    *lppTable = nullptr;
    if ((ulFlags & ~(MAPI_UNICODE | MAPI_DEFERRED_ERRORS)) != 0) {
      return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    }
    if (row_.id == 0) return Fail(MAPI_E_NO_SUPPORT, "the root lists no recipients");
    *lppTable = NewTable(context_, std::make_unique<ContentsSource>(context_, number_),
                         (ulFlags & MAPI_UNICODE) != 0);
    return S_OK;
  }

  HRESULT GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IMAPIContainer::GetHierarchyTable")) return hr;
    if (lppTable == nullptr) return MAPI_E_INVALID_PARAMETER;
    *lppTable = nullptr;
    if ((ulFlags & ~(MAPI_UNICODE | MAPI_DEFERRED_ERRORS | CONVENIENT_DEPTH)) != 0) {
      return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    }
    *lppTable = NewTable(
        context_,
        std::make_unique<HierarchySource>(context_, row_.name, (ulFlags & CONVENIENT_DEPTH) != 0),
        (ulFlags & MAPI_UNICODE) != 0);
    return S_OK;
  }

  HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                    ULONG* lpulObjType, LPUNKNOWN* lppUnk) override {
    return Run("IMAPIContainer::OpenEntry", [&](Failure* failure) {
      return OpenAddressBookEntry(context_, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType,
                                  lppUnk, failure);
    });
  }

  HRESULT ResolveNames(LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList,
                       LPFlagList lpFlagList) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IABContainer::ResolveNames")) return hr;
    if (lpAdrList == nullptr || lpFlagList == nullptr || lpFlagList->cFlags != lpAdrList->cEntries) {
      return MAPI_E_INVALID_PARAMETER;
    }
    if ((ulFlags & ~(MAPI_UNICODE | EMS_AB_ADDRESS_LOOKUP)) != 0) {
      return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    }
    if (row_.id == 0) return Fail(MAPI_E_NO_SUPPORT, "the root lists no recipients");
    // The caller's columns as asked; the default ones' texts in the width
    // the call asks for.
    const bool unicode = (ulFlags & MAPI_UNICODE) != 0;
    std::vector<ULONG> tags;
    if (lpPropTagArray != nullptr) {
      tags.assign(lpPropTagArray->aulPropTag, lpPropTagArray->aulPropTag + lpPropTagArray->cValues);
    } else {
      tags = {PR_ADDRTYPE, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_TYPE};
      if (unicode) tags = WideTextTags(std::move(tags));
    }
    for (ULONG i = 0; i < lpAdrList->cEntries; ++i) {
      if (lpFlagList->ulFlag[i] != MAPI_UNRESOLVED) continue;
      const std::optional<std::string> name = EntryName(lpAdrList->aEntries[i]);
      if (!name) continue;
      std::vector<RowKey> users;
      Failure failure;
      HRESULT hr = FindUsersIn(db(), *number_, ParseName(*name), 2, &tags, &users, &failure);
      if (FAILED(hr)) return Fail(failure);
      if (users.size() > 1) {
        lpFlagList->ulFlag[i] = MAPI_AMBIGUOUS;
      } else if (users.size() == 1) {
        hr = ReplaceEntry(&lpAdrList->aEntries[i], *users[0].row, tags, unicode, false);
        if (FAILED(hr)) return Fail(hr, ReplaceFailure(hr));
        lpFlagList->ulFlag[i] = MAPI_RESOLVED;
      }
    }
    return S_OK;
  }

 private:
  // The container as the profile holds it now, found again by its name.
  HRESULT Current(const SPropTagArray*, PropertyBag* bag, Failure* failure) override {
    if (row_.id != 0) {
      const HRESULT hr = LoadContainerByName(db(), row_.name, &row_, failure);
      if (hr == MAPI_E_NOT_FOUND) {
        return mapi_internal::Refuse(failure, MAPI_E_NOT_FOUND,
                                     "the container is no longer in the address book");
      }
      if (FAILED(hr)) return hr;
    }
    *bag = ContainerProperties(row_);
    return S_OK;
  }

  ContainerRow row_;  // id 0: the root; else found again by its name at each use
  // The number of the container of row_'s name, shared with the contents
  // tables the container gives.
  const std::shared_ptr<ContainerNumber> number_;
};

HRESULT OpenAddressBookEntry(const std::shared_ptr<Context>& context, ULONG cbEntryID,
                             LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                             ULONG* lpulObjType, LPUNKNOWN* lppUnk, Failure* failure) {
  auto fail = [&](HRESULT hr, const char* text) { return Refuse(failure, hr, text); };
  if (const HRESULT hr = StartOpenEntry(ulFlags, lpulObjType, lppUnk, failure); FAILED(hr)) return hr;
  if ((ulFlags & MAPI_MODIFY) != 0) return fail(MAPI_E_NO_ACCESS, "the address book is read-only");
  ParsedEntryId entry;
  entry.kind = ParsedEntryId::Kind::kAddressBook;
  entry.type = DT_CONTAINER;  // no entry identifier: the root
  if (cbEntryID != 0 || lpEntryID != nullptr) {
    const HRESULT hr = ParseEntryId(lpEntryID, cbEntryID, &entry);
    if (FAILED(hr)) return fail(hr, "not an address-book entry identifier");
    if (entry.kind != ParsedEntryId::Kind::kAddressBook) {
      return fail(MAPI_E_UNKNOWN_ENTRYID, "not an address-book entry identifier");
    }
  }
  Database& db = *context->db;
  if (entry.type == DT_CONTAINER) {
    HRESULT hr = CheckInterface<IABContainer>(lpInterface);
    if (FAILED(hr)) return fail(hr, "a container is an IABContainer");
    ContainerRow row;
    if (!entry.name.empty()) {
      hr = LoadContainerByName(db, entry.name, &row, failure);
      if (FAILED(hr)) return hr;
    }
    auto* container = new ABContainer(context, std::move(row));
    container->AddRef();
    *lppUnk = static_cast<IABContainer*>(container);
    if (lpulObjType != nullptr) *lpulObjType = MAPI_ABCONT;
    return S_OK;
  }
  HRESULT hr = CheckInterface<IMailUser>(lpInterface);
  if (FAILED(hr)) return fail(hr, "a mail user is an IMailUser");
  std::vector<RowKey> users;
  NameQuery query{true, FoldedKey(entry.name)};
  hr = FindUsers(db, query, nullptr, 1, false, nullptr, &users, failure);
  if (FAILED(hr)) return hr;
  if (users.empty()) return fail(MAPI_E_NOT_FOUND, "the address book holds no such mail user");
  auto* user = new MailUser(context, users[0].id, std::move(query.key));
  user->AddRef();
  *lppUnk = static_cast<IMailUser*>(user);
  if (lpulObjType != nullptr) *lpulObjType = MAPI_MAILUSER;
  return S_OK;
}

class AddrBook final : public ReadOnlyPropObject<IAddrBook> {
 public:
  explicit AddrBook(std::shared_ptr<Context> context) : ReadOnlyPropObject(std::move(context)) {}

  HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                    ULONG* lpulObjType, LPUNKNOWN* lppUnk) override {
    return Run("IAddrBook::OpenEntry", [&](Failure* failure) {
      return OpenAddressBookEntry(context_, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType,
                                  lppUnk, failure);
    });
  }

  HRESULT ResolveName(ULONG_PTR, ULONG ulFlags, LPTSTR, LPADRLIST lpAdrList) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IAddrBook::ResolveName")) return hr;
    if (lpAdrList == nullptr) return MAPI_E_INVALID_PARAMETER;
    if ((ulFlags & ~(MAPI_DIALOG | MAPI_UNICODE | EMS_AB_ADDRESS_LOOKUP)) != 0) {
      return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    }
    const bool unicode = (ulFlags & MAPI_UNICODE) != 0;
    static const std::vector<ULONG> kResolved = {PR_ADDRTYPE,    PR_DISPLAY_NAME,  PR_EMAIL_ADDRESS,
                                                 PR_ENTRYID,     PR_OBJECT_TYPE,   PR_DISPLAY_TYPE,
                                                 PR_SEND_RICH_INFO};
    const std::vector<ULONG> tags = unicode ? WideTextTags(kResolved) : kResolved;
    bool ambiguous = false;
    bool missing = false;
    for (ULONG i = 0; i < lpAdrList->cEntries; ++i) {
      ADRENTRY& entry = lpAdrList->aEntries[i];
      if (FindValue(entry, PR_ENTRYID) != nullptr) continue;  // resolved already
      const std::optional<std::string> name = EntryName(entry);
      std::vector<RowKey> users;
      Failure failure;
      if (name) {
        const HRESULT hr =
            FindUsers(db(), ParseName(*name), nullptr, 2, true, &tags, &users, &failure);
        if (FAILED(hr)) return Fail(failure);
      }
      if (users.size() > 1) {
        ambiguous = true;
      } else if (users.empty()) {
        missing = true;
      } else {
        const HRESULT hr = ReplaceEntry(&entry, *users[0].row, tags, unicode, true);
        if (FAILED(hr)) return Fail(hr, ReplaceFailure(hr));
      }
    }
    if (ambiguous) return Fail(MAPI_E_AMBIGUOUS_RECIP, "a name matches several mail users");
    if (missing) return Fail(MAPI_E_NOT_FOUND, "a name matches no mail user");
    return S_OK;
  }

  HRESULT PrepareRecips(ULONG ulFlags, LPSPropTagArray lpPropTagArray,
                        LPADRLIST lpRecipList) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IAddrBook::PrepareRecips")) return hr;
    if (lpRecipList == nullptr) return MAPI_E_INVALID_PARAMETER;
    if ((ulFlags & ~MAPI_UNICODE) != 0) return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    if (lpPropTagArray == nullptr) return S_OK;
    const std::vector<ULONG> tags(lpPropTagArray->aulPropTag,
                                  lpPropTagArray->aulPropTag + lpPropTagArray->cValues);
    for (ULONG i = 0; i < lpRecipList->cEntries; ++i) {
      ADRENTRY& entry = lpRecipList->aEntries[i];
      const SPropValue* id = FindValue(entry, PR_ENTRYID);
      if (id == nullptr) return Fail(MAPI_E_INVALID_PARAMETER, "an entry is not resolved");
      ParsedEntryId parsed;
      HRESULT hr = ParseEntryId(id->Value.bin.lpb, id->Value.bin.cb, &parsed);
      if (SUCCEEDED(hr) && (parsed.kind != ParsedEntryId::Kind::kAddressBook ||
                            parsed.type != DT_MAILUSER)) {
        hr = MAPI_E_UNKNOWN_ENTRYID;
      }
      if (FAILED(hr)) return Fail(hr, "an entry is no mail user of this address book");
      std::vector<RowKey> users;
      Failure failure;
      hr = FindUsers(db(), NameQuery{true, FoldedKey(parsed.name)}, nullptr, 1, true, &tags, &users,
                     &failure);
      if (FAILED(hr)) return Fail(failure);
      if (users.empty()) return Fail(MAPI_E_NOT_FOUND, "the address book holds no such mail user");
      hr = ReplaceEntry(&entry, *users[0].row, tags, (ulFlags & MAPI_UNICODE) != 0, true);
      if (FAILED(hr)) return Fail(hr, ReplaceFailure(hr));
    }
    return S_OK;
  }

 private:
  HRESULT Current(const SPropTagArray*, PropertyBag* bag, Failure*) override {
    (*bag)[PROP_ID(PR_OBJECT_TYPE)] = LongValue(static_cast<std::int32_t>(MAPI_ADDRBOOK));
    return S_OK;
  }
};

}  // namespace

IAddrBook* NewAddrBook(std::shared_ptr<Context> context) {
  auto* book = new AddrBook(std::move(context));
  book->AddRef();
  return book;
}

}  // namespace mapi_internal
