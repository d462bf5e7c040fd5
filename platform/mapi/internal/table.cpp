/*
 * Turns MAPI restrictions into Condition trees, tests them against a row's property bag, and
 * implements IMAPITable over a RowSource. A Table keeps its column list, an optional restriction
 * and a sort order; Restrict and SortTable drop the cached row keys, and QueryRows and SeekRow
 * call Ensure. Ensure asks the source for keys with the tags it needs, filters them with Meets,
 * stable-sorts them and records the profile's change stamp, so a later call rereads only when that
 * stamp moved. QueryRows then builds each row it returns, either from properties read with the
 * keys or from a fresh Read.
 */
#include "platform/mapi/internal/table.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "platform/mapi/internal/text.h"

namespace mapi_internal {

// Trims blanks and recognises "[EX:...]" with the prefix letters in either case, keeping only the
// trimmed inside: " [ex: a@b ] " trims to 10 characters, substr(4, 5) gives " a@b ", and the key
// is folded from "a@b".
NameQuery ParseName(std::string_view utf8) {
  NameQuery query;
  std::string_view name = TrimBlanks(utf8);
  // Five characters is the shortest form, "[EX:]", which leaves an empty name.
  if (name.size() >= 5 && name.front() == '[' && name.back() == ']' &&
      (name[1] == 'E' || name[1] == 'e') && (name[2] == 'X' || name[2] == 'x') && name[3] == ':') {
    query.emailOnly = true;
    name = TrimBlanks(name.substr(4, name.size() - 5));
  }
  query.key = FoldedKey(name);
  return query;
}

namespace {

// The properties a name is matched against; "[EX:address]" only the first.
constexpr ULONG kNameTags[] = {PR_EMAIL_ADDRESS, PR_DISPLAY_NAME, PR_ACCOUNT, PR_SMTP_ADDRESS};

// PR_EMAIL_ADDRESS is first in kNameTags, so an email-only query reads just that one tag.
std::size_t NameTagCount(const NameQuery& query) { return query.emailOnly ? 1 : std::size(kNameTags); }

}  // namespace

// A property counts only when it is held as PT_UNICODE and folds to the key; a property of any
// other type never matches.
bool NameMatches(const NameQuery& query, const PropertyBag& user) {
  return std::any_of(kNameTags, kNameTags + NameTagCount(query), [&](ULONG tag) {
    const auto found = user.find(PROP_ID(tag));
    return found != user.end() && found->second.type == PT_UNICODE &&
           FoldsTo(found->second.data, query.key);
  });
}

// Appends exactly the tags NameMatches reads, so a source that reads only the wanted tags still
// gives NameMatches everything it tests.
void AddNameTags(const NameQuery& query, std::vector<ULONG>* tags) {
  tags->insert(tags->end(), kNameTags, kNameTags + NameTagCount(query));
}

namespace {

// Depth is 0 at the root, so the root plus 32 levels of nesting are accepted and a 33rd level
// gives MAPI_E_TOO_COMPLEX; this bounds the recursion of Convert, AddTestedTags and Meets.
constexpr int kMaxNesting = 32;

// Builds into a local Condition and moves it into *out only on success, so a failed call leaves
// *out as it was.
HRESULT Convert(const SRestriction& restriction, bool anrAllowed, int depth, Condition* out) {
  if (depth > kMaxNesting) return MAPI_E_TOO_COMPLEX;
  Condition condition;
  condition.kind = restriction.rt;
  switch (restriction.rt) {
    case RES_AND:
    case RES_OR: {
      // RES_OR is read through resAnd as well; MAPI gives SAndRestriction and SOrRestriction the
      // same cRes/lpRes layout.
      const ULONG count = restriction.res.resAnd.cRes;
      const SRestriction* children = restriction.res.resAnd.lpRes;
      // A zero count with no list is accepted: Meets then returns true for an empty AND and false
      // for an empty OR.
      if ((count > 0 && children == nullptr) || !FitsOneBuffer(count, sizeof(SRestriction))) {
        return MAPI_E_INVALID_PARAMETER;
      }
      // The list grows with the children converted rather than from the count.
      for (ULONG i = 0; i < count; ++i) {
        // Each child is converted in place at the end of the list; on a failure the whole partial
        // condition is dropped with the local.
        const HRESULT hr = Convert(children[i], anrAllowed, depth + 1, &condition.children.emplace_back());
        if (FAILED(hr)) return hr;
      }
      break;
    }
    case RES_NOT: {
      if (restriction.res.resNot.lpRes == nullptr) return MAPI_E_INVALID_PARAMETER;
      // NOT always has exactly one child, which Meets reads as children[0] without a check.
      condition.children.resize(1);
      const HRESULT hr = Convert(*restriction.res.resNot.lpRes, anrAllowed, depth + 1,
                                 &condition.children[0]);
      if (FAILED(hr)) return hr;
      break;
    }
    case RES_EXIST:
      // Only the tag is kept; its type is checked against the row's value at Meets through
      // TypeFits.
      condition.tag = restriction.res.resExist.ulPropTag;
      break;
    case RES_PROPERTY: {
      const SPropertyRestriction& property = restriction.res.resProperty;
      if (property.lpProp == nullptr) return MAPI_E_INVALID_PARAMETER;
      // RELOP_LT through RELOP_NE are the relations Meets handles; RELOP_RE and any larger value
      // are refused here.
      if (property.relop > RELOP_NE) return MAPI_E_TOO_COMPLEX;
      condition.relop = property.relop;
      condition.tag = property.ulPropTag;
      if (PROP_ID(property.ulPropTag) == PROP_ID(PR_ANR)) {
        // PR_ANR is accepted only with RELOP_EQ and only where the source answers it; the string
        // is kept parsed as a NameQuery and `value` stays empty.
        if (!anrAllowed || property.relop != RELOP_EQ) return MAPI_E_TOO_COMPLEX;
        Value name;
        if (FAILED(ValueFromProp(*property.lpProp, &name)) || name.type != PT_UNICODE) {
          return MAPI_E_INVALID_PARAMETER;
        }
        condition.anr = true;
        condition.name = ParseName(name.data);
        break;
      }
      const HRESULT hr = ValueFromProp(*property.lpProp, &condition.value);
      if (FAILED(hr)) return hr;
      // Multi-valued values are refused, because Meets compares single values only.
      if ((condition.value.type & MV_FLAG) != 0) return MAPI_E_TOO_COMPLEX;
      break;
    }
    default:
      return MAPI_E_TOO_COMPLEX;
  }
  *out = std::move(condition);
  return S_OK;
}

// The tags of the properties `condition` tests, added to *tags.
void AddTestedTags(const Condition& condition, std::vector<ULONG>* tags) {
  // An ANR condition contributes the name tags rather than PR_ANR, since those are the properties
  // NameMatches will read from the row.
  for (const Condition& child : condition.children) AddTestedTags(child, tags);
  if (condition.anr) {
    AddNameTags(condition.name, tags);
  } else if (condition.kind == RES_PROPERTY || condition.kind == RES_EXIST) {
    tags->push_back(condition.tag);
  }
}

// Whether every tag of `tags` has the identifier of one of `held`.
bool HoldsAll(const std::vector<ULONG>& held, const SPropTagArray& tags) {
  // Tags are compared by identifier only, so a column asked with another type still counts as
  // held; an empty column list is always held.
  return std::all_of(tags.aulPropTag, tags.aulPropTag + tags.cValues, [&](ULONG tag) {
    return std::any_of(held.begin(), held.end(), [&](ULONG h) { return PROP_ID(h) == PROP_ID(tag); });
  });
}

bool TypeFits(ULONG tag, const Value& value) {
  // PT_UNSPECIFIED accepts a value of any type; otherwise the tag's type, mapped by CanonicalType,
  // must equal the stored type.
  return PROP_TYPE(tag) == PT_UNSPECIFIED || CanonicalType(PROP_TYPE(tag)) == value.type;
}

}  // namespace

HRESULT ConditionFromRestriction(const SRestriction& restriction, bool anrAllowed, Condition* out) {
  return Convert(restriction, anrAllowed, 0, out);
}

// AND, OR, NOT and EXIST are settled in the first switch; everything else reaching past it is a
// RES_PROPERTY condition.
bool Meets(const Condition& condition, const PropertyBag& row) {
  switch (condition.kind) {
    case RES_AND:
      return std::all_of(condition.children.begin(), condition.children.end(),
                         [&](const Condition& c) { return Meets(c, row); });
    case RES_OR:
      return std::any_of(condition.children.begin(), condition.children.end(),
                         [&](const Condition& c) { return Meets(c, row); });
    case RES_NOT:
      return !Meets(condition.children[0], row);
    case RES_EXIST: {
      const auto found = row.find(PROP_ID(condition.tag));
      return found != row.end() && TypeFits(condition.tag, found->second);
    }
    default:
      break;
  }
  if (condition.anr) return NameMatches(condition.name, row);
  const auto found = row.find(PROP_ID(condition.tag));
  if (found == row.end() || !TypeFits(condition.tag, found->second)) return false;
  int order = 0;
  // Values that CompareValues cannot order fail every relation, RELOP_NE included.
  if (!CompareValues(found->second, condition.value, &order)) return false;
  switch (condition.relop) {
    case RELOP_LT: return order < 0;
    case RELOP_LE: return order <= 0;
    case RELOP_GT: return order > 0;
    case RELOP_GE: return order >= 0;
    case RELOP_EQ: return order == 0;
    // Convert admits only LT through NE, so the default here is RELOP_NE.
    default: return order != 0;
  }
}

namespace {

class Table final : public MapiObject<IMAPITable> {
 public:
  Table(std::shared_ptr<Context> context, std::unique_ptr<RowSource> source, bool unicode)
      : MapiObject(std::move(context)), source_(std::move(source)), unicode_(unicode) {
    // The table starts with the source's own columns until SetColumns replaces them.
    SetColumnList(source_->DefaultColumns());
  }

  HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
    auto hold = Enter();
    return LastError(hResult, ulFlags, lppMAPIError);
  }

  HRESULT SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) override {
    auto hold = Enter();
    // A nonzero result from Injected is returned as is, before any argument is checked.
    if (const HRESULT hr = Injected("IMAPITable::SetColumns")) return hr;
    if (lpPropTagArray == nullptr) return Fail(MAPI_E_INVALID_PARAMETER, "no columns");
    if ((ulFlags & ~(TBL_ASYNC | TBL_BATCH)) != 0) return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    // The cached rows are kept; QueryRows later notices through HoldsAll when the new columns were
    // not read with them.
    SetColumnList(std::vector<ULONG>(lpPropTagArray->aulPropTag,
                                     lpPropTagArray->aulPropTag + lpPropTagArray->cValues));
    return S_OK;
  }

  HRESULT QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IMAPITable::QueryRows")) return hr;
    if (lppRows == nullptr) return MAPI_E_INVALID_PARAMETER;
    *lppRows = nullptr;
    if ((ulFlags & ~TBL_NOADVANCE) != 0) return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    // Negative counts would read backwards and are refused; positive counts are cut to the rows
    // left after position_.
    if (lRowCount < 0) return Fail(MAPI_E_NO_SUPPORT, "rows are read forwards only");
    Failure failure;
    if (FAILED(Ensure(&failure))) return Fail(failure);
    // Ensure and SeekRow keep position_ at most rows_.size(), so this subtraction cannot wrap.
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(lRowCount), rows_.size() - position_);
    void* block = nullptr;
    // At least one row is allocated so that a zero count still returns a valid empty set with
    // cRows 0.
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(std::max<std::size_t>(count, 1))), &block) !=
        S_OK) {
      return Fail(MAPI_E_NOT_ENOUGH_MEMORY, "out of memory");
    }
    auto* set = static_cast<SRowSet*>(block);
    set->cRows = 0;
    // Columns set since the rows were read may ask for properties the
    // source did not read with them: each row is then read whole.
    const bool held = HoldsAll(readWith_, *Columns());
    for (std::size_t i = 0; i < count; ++i) {
      PropertyBag read;
      const PropertyBag* row = nullptr;
      HRESULT hr = Row(rows_[position_ + i], held, &read, &row, &failure);
      // cRows counts only finished rows, so FreeProws on a later failure frees exactly what was
      // built.
      SRow& out = set->aRow[i];
      out.ulAdrEntryPad = 0;
      bool errors = false;
      if (SUCCEEDED(hr)) {
        hr = BuildPropArray(*row, Columns(), unicode_, true, &out.cValues, &out.lpProps, &errors);
        if (FAILED(hr)) failure = Failure{hr, "out of memory", 0};
      }
      if (FAILED(hr)) {
        FreeProws(set);
        return Fail(failure);
      }
      set->cRows = static_cast<ULONG>(i + 1);
    }
    // With TBL_NOADVANCE the same rows are returned again by the next QueryRows.
    if ((ulFlags & TBL_NOADVANCE) == 0) position_ += count;
    *lppRows = set;
    return S_OK;
  }

  HRESULT SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IMAPITable::SeekRow")) return hr;
    // Zeroed first so that every early return leaves no stale count for the caller.
    if (lplRowsSought != nullptr) *lplRowsSought = 0;
    if (bkOrigin != BOOKMARK_BEGINNING && bkOrigin != BOOKMARK_CURRENT && bkOrigin != BOOKMARK_END) {
      return Fail(MAPI_E_INVALID_BOOKMARK, "unknown bookmark");
    }
    if (bkOrigin == BOOKMARK_BEGINNING && lRowCount == 0) {
      position_ = 0;  // the rows need not be read for this
      return S_OK;
    }
    Failure failure;
    if (FAILED(Ensure(&failure))) return Fail(failure);
    const std::int64_t size = static_cast<std::int64_t>(rows_.size());
    const std::int64_t base = bkOrigin == BOOKMARK_BEGINNING ? 0
                              : bkOrigin == BOOKMARK_CURRENT ? static_cast<std::int64_t>(position_)
                                                             : size;
    // Clamped to the table, with the sought count reporting the real move: with 10 rows at
    // position 8, CURRENT +5 lands on 10 and reports 2; END -3 lands on 7 and reports -3.
    const std::int64_t target = std::clamp<std::int64_t>(base + lRowCount, 0, size);
    position_ = static_cast<std::size_t>(target);
    if (lplRowsSought != nullptr) *lplRowsSought = static_cast<LONG>(target - base);
    return S_OK;
  }

  HRESULT Restrict(LPSRestriction lpRestriction, ULONG ulFlags) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IMAPITable::Restrict")) return hr;
    if ((ulFlags & ~(TBL_ASYNC | TBL_BATCH)) != 0) return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    // A null restriction removes any filter; the rows are reread either way.
    if (lpRestriction == nullptr) {
      restriction_.reset();
    } else {
      Condition condition;
      // PR_ANR is allowed only when the source says it answers it.
      const HRESULT hr = ConditionFromRestriction(*lpRestriction, source_->AnswersAnr(), &condition);
      if (FAILED(hr)) return Fail(hr, "the restriction cannot be evaluated here");
      restriction_ = std::move(condition);
    }
    // Invalidate also puts the position back at the first row.
    Invalidate();
    return S_OK;
  }

  HRESULT SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override {
    auto hold = Enter();
    if (const HRESULT hr = Injected("IMAPITable::SortTable")) return hr;
    if ((ulFlags & ~(TBL_ASYNC | TBL_BATCH)) != 0) return Fail(MAPI_E_UNKNOWN_FLAGS, "unknown flags");
    std::vector<SSortOrder> sort;
    if (lpSortCriteria != nullptr) {
      // Categorised sorting is not done by this table.
      if (lpSortCriteria->cCategories != 0) return Fail(MAPI_E_TOO_COMPLEX, "no categories here");
      for (ULONG i = 0; i < lpSortCriteria->cSorts; ++i) {
        const SSortOrder& order = lpSortCriteria->aSort[i];
        if (order.ulOrder != TABLE_SORT_ASCEND && order.ulOrder != TABLE_SORT_DESCEND) {
          return Fail(MAPI_E_TOO_COMPLEX, "unknown sort order");
        }
        if ((PROP_TYPE(order.ulPropTag) & MV_FLAG) != 0) {
          return Fail(MAPI_E_TOO_COMPLEX, "multi-valued columns are not sorted");
        }
        sort.push_back(order);
      }
    }
    // A null or empty sort order leaves the rows in the source's own order.
    sort_ = std::move(sort);
    Invalidate();
    return S_OK;
  }

 private:
  void SetColumnList(const std::vector<ULONG>& tags) {
    // The first element holds the count and the tags follow, the memory layout of SPropTagArray
    // that Columns hands out.
    columns_.assign(1, static_cast<ULONG>(tags.size()));
    columns_.insert(columns_.end(), tags.begin(), tags.end());
  }
  const SPropTagArray* Columns() const { return reinterpret_cast<const SPropTagArray*>(columns_.data()); }

  // The properties of the row of `key`: those the source read with the
  // keys when `held` (they hold every property the caller needs), or else
  // read now into *read.
  HRESULT Row(const RowKey& key, bool held, PropertyBag* read, const PropertyBag** row,
              Failure* failure) {
    // The properties read with the key are trusted only when they cover the needed tags; otherwise
    // the row is read now into the caller's bag and *row points there.
    if (key.row && held) {
      *row = &*key.row;
      return S_OK;
    }
    *row = read;
    return source_->Read(key, read, failure);
  }

  void Invalidate() {
    ready_ = false;
    rows_.clear();
    position_ = 0;
  }

  // Reads the rows, keeping those that meet the restriction, in sort order;
  // again whenever the profile changed since, keeping the position.
  HRESULT Ensure(Failure* failure) {
    // The call reads one state of the profile: the stamp is that of the
    // state the rows are read in, whether it is taken before or after.
    std::pair<std::int64_t, std::int64_t> stamp;
    HRESULT hr = S_OK;
    if (ready_) {
      hr = context_->db->ChangeStamp(&stamp, failure);
      if (FAILED(hr) || stamp == stamp_) return hr;
    }
    // The source is asked for the columns plus every tag the restriction and the sort order test,
    // so rows read with their keys can be filtered and sorted without a second read.
    std::vector<ULONG> wanted(Columns()->aulPropTag, Columns()->aulPropTag + Columns()->cValues);
    if (restriction_) AddTestedTags(*restriction_, &wanted);
    for (const SSortOrder& order : sort_) wanted.push_back(order.ulPropTag);
    std::vector<RowKey> keys;
    hr = source_->Keys(restriction_ ? &*restriction_ : nullptr, wanted, &keys, failure);
    // On a first read the stamp comes after Keys; when ready it was taken before, and a matching
    // stamp returns without touching the rows.
    if (SUCCEEDED(hr) && !ready_) hr = context_->db->ChangeStamp(&stamp, failure);
    if (FAILED(hr)) return hr;
    struct Sorted {
      RowKey key;
      std::vector<std::optional<Value>> values;
    };
    std::vector<Sorted> kept;
    for (RowKey& key : keys) {
      // Without restriction or sort there is nothing to test, so no row is read here.
      if (!restriction_ && sort_.empty()) {
        kept.push_back({std::move(key), {}});
        continue;
      }
      PropertyBag read;
      const PropertyBag* row = nullptr;
      // held is true because the keys were read with all of `wanted`, which covers the restriction
      // and sort tags.
      hr = Row(key, true, &read, &row, failure);
      if (FAILED(hr)) return hr;
      if (restriction_ && !Meets(*restriction_, *row)) continue;
      // values holds one entry per sort order, empty where the row lacks a fitting value.
      Sorted entry{{}, {}};
      for (const SSortOrder& order : sort_) {
        // A value of another type than the column's sorts as a missing one.
        const auto found = row->find(PROP_ID(order.ulPropTag));
        if (found != row->end() && TypeFits(order.ulPropTag, found->second)) {
          entry.values.emplace_back(found->second);
        } else {
          entry.values.emplace_back();
        }
      }
      entry.key = std::move(key);
      kept.push_back(std::move(entry));
    }
    if (!sort_.empty()) {
      std::stable_sort(kept.begin(), kept.end(), [&](const Sorted& a, const Sorted& b) {
        for (std::size_t i = 0; i < sort_.size(); ++i) {
          const auto& x = a.values[i];
          const auto& y = b.values[i];
          int order = 0;
          if (!x || !y) {
            // Ascending puts rows missing the value first; the negation below puts them last when
            // descending.
            order = (x ? 1 : 0) - (y ? 1 : 0);  // rows without the value come first
          } else if (x->type != y->type) {
            // An unspecified column's values of different types sort by
            // type, so that every two rows compare the same way.
            order = x->type < y->type ? -1 : 1;
          } else if (!CompareValues(*x, *y, &order)) {
            // Values that cannot be compared count as equal, and stable_sort then keeps the source
            // order between them.
            order = 0;
          }
          if (sort_[i].ulOrder == TABLE_SORT_DESCEND) order = -order;
          if (order != 0) return order < 0;
        }
        return false;
      });
    }
    rows_.clear();
    for (Sorted& entry : kept) rows_.push_back(std::move(entry.key));
    readWith_ = std::move(wanted);
    // The old position is kept but cut to the new size: position 9 over a reread that gives 6 rows
    // becomes 6.
    position_ = std::min(position_, rows_.size());
    stamp_ = stamp;
    ready_ = true;
    return S_OK;
  }

  std::unique_ptr<RowSource> source_;
  const bool unicode_;
  std::vector<ULONG> columns_;  // laid out as an SPropTagArray
  std::optional<Condition> restriction_;
  std::vector<SSortOrder> sort_;
  bool ready_ = false;
  // Compared with a fresh stamp at each Ensure once ready_ is set.
  std::pair<std::int64_t, std::int64_t> stamp_;  // the profile's when the rows were read
  std::vector<RowKey> rows_;
  // Set with rows_ in Ensure; QueryRows tests the current columns against it.
  std::vector<ULONG> readWith_;  // the tags of the properties asked of the source with rows_
  // The next row QueryRows returns, from 0 up to rows_.size().
  std::size_t position_ = 0;
};

}  // namespace

// The caller owns the reference taken here and releases it through the object's Release.
IMAPITable* NewTable(std::shared_ptr<Context> context, std::unique_ptr<RowSource> source,
                     bool unicode) {
  auto* table = new Table(std::move(context), std::move(source), unicode);
  table->AddRef();
  return table;
}

}  // namespace mapi_internal
