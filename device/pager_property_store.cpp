/*
 * Keeps an in-memory copy of one MAPI message's properties over a fixed tag list, with typed reads
 * and writes working on that copy and Load and Save moving values between the copy and the
 * message. Attach copies the tag list, maps each tag to its index and loads at once. Load reads
 * under the message lock, then merges under the value lock, keeping changes not yet saved. Save
 * takes copies of the changed values under the value lock, writes them under the message lock,
 * then settles the changed set under the value lock again. The binding counter, raised by every
 * ClearHeld, lets a load or save find that Attach or Clear overtook it between phases.
 */
#include "device/pager_property_store.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "device/property_value.h"
#include "foundation/time_convert.h"

namespace {

// Number of SetProps and SaveChanges rounds WriteToMessage makes while SaveChanges keeps answering
// MAPI_E_OBJECT_CHANGED.
constexpr int kSaveTries = 10;

// The configuration tags in value-index order: a tag's position here is the index Save reports for
// its value.
SizedSPropTagArray(102, kConfigTags) = {
    102,
    {0x6001001E, 0x60020102, 0x60030102, 0x60040102, 0x60050102, 0x60060003, 0x60070003, 0x60080003, 0x6009001E,
     0x600A0003, 0x600B0003, 0x600C001E, 0x600D0003, 0x60100102, 0x60110003, 0x60120003, 0x60130003, 0x60140003,
     0x6015001E, 0x6016001E, 0x60170003, 0x60180003, 0x60190003, 0x601A001E, 0x601B001E, 0x601C001E, 0x601D001E,
     0x601D001F, 0x601E0003, 0x601F0003, 0x60200003, 0x60210003, 0x60220003, 0x60230003, 0x60240003, 0x60250040,
     0x60260003, 0x60270040, 0x60280040, 0x6029001E, 0x602A001E, 0x602B0102, 0x602C0003, 0x602D0003, 0x602E0003,
     0x60300102, 0x60310102, 0x60320102, 0x60330102, 0x60340102, 0x60350102, 0x60370102, 0x60380003, 0x60390003,
     0x603A0003, 0x603B0102, 0x603C0102, 0x603D0102, 0x603E0003, 0x603F0003, 0x60400003, 0x6041001E, 0x60420003,
     0x60430003, 0x60440003, 0x60450040, 0x60500102, 0x60510003, 0x60520003, 0x60530003, 0x60550102, 0x60560102,
     0x60570102, 0x60580102, 0x60590003, 0x60600102, 0x60610102, 0x60620102, 0x60630102, 0x60640102, 0x60650102,
     0x60660102, 0x60670102, 0x60700003, 0x60800003, 0x60810102, 0x6082001E, 0x6083001E, 0x6084001E, 0x60850003,
     0x6086001E, 0x60710040, 0x60900102, 0x60910102, 0x60920102, 0x60930003, 0x6094001E, 0x6095101E, 0x60870003,
     0x6046001F, 0x6097101E, 0x6098101E}};

// The statistics tags, under the same index rule.
SizedSPropTagArray(11, kStatsTags) = {11,
                                      {0x60010040, 0x60020040, 0x60030003, 0x60040003, 0x60050003, 0x60060003,
                                       0x60070003, 0x60080003, 0x60090003, 0x600A0003, 0x600B0003}};

// A multi-valued tag is left out of the single-valued list that ReadValues falls back to.
bool IsMultiValued(ULONG tag) { return (PROP_TYPE(tag) & MV_FLAG) != 0; }

// A new SPropTagArray holding the tags of `tags` that `keep` accepts, in
// order; null when memory runs out.
template <class Keep>
SPropTagArray* CopyTags(const SPropTagArray& tags, Keep keep) {
  // Sized for every tag of `tags`, so each kept tag fits; cValues then counts only the kept ones,
  // and stays 0 when `keep` rejects all of them.
  auto* copy = static_cast<SPropTagArray*>(std::malloc(CbNewSPropTagArray(tags.cValues)));
  if (copy == nullptr) return nullptr;
  copy->cValues = 0;
  for (ULONG i = 0; i < tags.cValues; ++i) {
    if (keep(tags.aulPropTag[i])) copy->aulPropTag[copy->cValues++] = tags.aulPropTag[i];
  }
  return copy;
}

// Frees each value's owned data, then the array itself; a null array does nothing, so a released
// ValueArray or a never-filled pointer can be passed. `count` must be the number of entries the
// array was made with.
void FreeValues(SPropValue* values, ULONG count) {
  if (values == nullptr) return;
  for (ULONG i = 0; i < count; ++i) PropValueFree(&values[i]);
  std::free(values);
}

// Owns an array of store values until it is handed on.
class ValueArray {
 public:
  // calloc zeroes every entry, so each starts with tag 0 and null pointers: ReadValues takes tag 0
  // as not yet read, and FreeValues can free such entries. A count of 0 still allocates one entry,
  // so a null get() only ever means out of memory.
  explicit ValueArray(ULONG count)
      : values_(static_cast<SPropValue*>(std::calloc(count == 0 ? 1 : count, sizeof(SPropValue)))),
        count_(count) {}
  ~ValueArray() { FreeValues(values_, count_); }
  ValueArray(const ValueArray&) = delete;
  ValueArray& operator=(const ValueArray&) = delete;

  SPropValue* get() const { return values_; }
  SPropValue& operator[](ULONG i) const { return values_[i]; }
  // After release the destructor frees nothing; the caller owns the array and must free it with
  // the same count.
  SPropValue* release() {
    SPropValue* values = values_;
    values_ = nullptr;
    return values;
  }

 private:
  SPropValue* values_;
  ULONG count_;
};

// Values MAPI handed out, `count` of them: their binary blocks, which may
// hold the device's keys, are wiped before the buffer goes back.
struct MapiValuesFree {
  ULONG count = 0;
  // `count` must be the number of values MAPI returned; the single MAPIFreeBuffer then frees the
  // whole block.
  void operator()(SPropValue* values) const {
    for (ULONG i = 0; i < count; ++i) PropValueWipe(values[i]);
    MAPIFreeBuffer(values);
  }
};
using MapiValues = std::unique_ptr<SPropValue, MapiValuesFree>;

}  // namespace

// The sized struct has the same layout as SPropTagArray but is a distinct type, hence the cast.
const SPropTagArray* HandheldConfigTags() { return reinterpret_cast<const SPropTagArray*>(&kConfigTags); }
const SPropTagArray* HandheldStatsTags() { return reinterpret_cast<const SPropTagArray*>(&kStatsTags); }

// Pairs with the malloc in CopyTags.
void PagerPropertyStore::FreeDeleter::operator()(void* block) const { std::free(block); }

// Clear takes both locks, frees the values and releases the message and folder.
PagerPropertyStore::~PagerPropertyStore() { Clear(); }

bool PagerPropertyStore::Attach(IMAPIFolder* folder, const BYTE* entryId, ULONG entryIdSize,
                                const SPropTagArray* tags) {
  // Value lock first, then message lock, the same order Clear uses.
  ScopedLock values(&valueLock_);
  ScopedLock message(&messageLock_);
  try {
    // A new binding starts from nothing: no values or changes of the old one.
    ClearHeld(true);
    // Checked after ClearHeld, so a rejected call still leaves the store empty, with only the last
    // error kept.
    if (folder == nullptr || entryId == nullptr || entryIdSize == 0 || tags == nullptr) return false;
    folder_ = folder;
    entryId_.assign(entryId, entryId + entryIdSize);
    // The full list drives the values and the first bulk read; the single-valued list is only for
    // the fallback read when the bulk read runs out of memory.
    tags_.reset(CopyTags(*tags, [](ULONG) { return true; }));
    singleValuedTags_.reset(CopyTags(*tags, [](ULONG tag) { return !IsMultiValued(tag); }));
    tagMap_.clear();
    if (tags_ == nullptr || singleValuedTags_ == nullptr) {
      ClearHeld(true);
      return false;
    }
    // A tag listed twice keeps its first index, as emplace ignores a key already present.
    for (ULONG i = 0; i < tags_->cValues; ++i) tagMap_.emplace(tags_->aulPropTag[i], i);
    // Both locks are held here, so Load's binding check passes and there are no changes to carry:
    // the read values are installed as they are.
    if (FAILED(Load())) {
      ClearHeld(true);
      return false;
    }
    return true;
  } catch (...) {
    ClearHeld(true);
    return false;
  }
}

// Two phases: the read fills a fresh array under the message lock only, then the merge runs under
// the value lock only, so reads and writes of values do not wait on MAPI calls.
HRESULT PagerPropertyStore::Load() {
  ULONG count = 0;
  SPropValue* loaded = nullptr;
  std::uint64_t readAfter = 0;
  std::uint64_t binding = 0;
  {
    ScopedLock message(&messageLock_);
    try {
      if (!folder_ || tags_ == nullptr) return E_FAIL;
      // Taken with the read and compared in the merge phase.
      binding = binding_;
      HRESULT hr = OpenMessage();
      if (FAILED(hr)) return hr;
      count = tags_->cValues;
      ValueArray fresh(count);
      if (fresh.get() == nullptr) return E_FAIL;
      hr = ReadValues(fresh.get());
      if (FAILED(hr)) return hr;
      // Every message write numbered above this one happened after the read, so its values may be
      // missing from `loaded`.
      readAfter = messageWrites_;
      loaded = fresh.release();
    } catch (...) {
      return E_FAIL;
    }
  }
  ScopedLock values(&valueLock_);
  try {
    if (binding != binding_) {
      // The store was cleared or bound anew since the read.
      FreeValues(loaded, count);
      return E_FAIL;
    }
    for (ULONG i = 0; i < count; ++i) {
      // An error value reads as not found.
      if (PROP_TYPE(loaded[i].ulPropTag) == PT_ERROR) loaded[i] = SPropValue{PR_NULL, 0, {}};
    }
    // Writes not yet saved survive the reload, whether or not the message
    // holds their property yet, so the changed set still names exactly the
    // values the next save writes.
    for (auto it = changed_.begin(); it != changed_.end();) {
      // An index outside either array, or whose current value does not carry its tag, has nothing
      // to carry over, so its change is dropped.
      if (!KeepsCurrentValue(*it, count)) {
        it = changed_.erase(it);
        continue;
      }
      // A copy, not a move, so values_ stays whole if a later step fails and the old array is
      // kept.
      if (!PropValueCopy(&loaded[*it], values_[*it])) {
        FreeValues(loaded, count);
        return E_FAIL;
      }
      ++it;
    }
    // So do the values a save is writing, or wrote after this read: the
    // message read may not hold them yet, and a failed save makes them
    // changed again.
    // Only the few indices saves name are looked at, each once.
    const auto keepCurrent = [&](ULONG i) {
      // An index still in changed_ was already copied above; one that cannot be kept counts as
      // done; otherwise the copy decides.
      return changed_.count(i) != 0 || !KeepsCurrentValue(i, count) || PropValueCopy(&loaded[i], values_[i]);
    };
    // upper_bound skips the repeated entries that appear when several saves carry the same index,
    // so each index is handled once.
    for (auto it = inFlight_.begin(); it != inFlight_.end(); it = inFlight_.upper_bound(*it)) {
      if (!keepCurrent(*it)) {
        FreeValues(loaded, count);
        return E_FAIL;
      }
    }
    for (const auto& [i, written] : writtenAt_) {
      // Example: readAfter 5; index 7 written by message write 6 keeps the current value, while
      // one written by write 4 was already seen by the read. Indices in flight were handled above.
      if (written > readAfter && inFlight_.count(i) == 0 && !keepCurrent(i)) {
        FreeValues(loaded, count);
        return E_FAIL;
      }
    }
    // The old array goes only now, after every step that can fail.
    FreeValues(values_, valueCount_);
    values_ = loaded;
    valueCount_ = count;
    return S_OK;
  } catch (...) {
    FreeValues(loaded, count);
    return E_FAIL;
  }
}

// Short-circuit order keeps values_ from being read past valueCount_, which is 0 when values_ is
// null.
bool PagerPropertyStore::KeepsCurrentValue(ULONG index, ULONG loadedCount) const {
  return index < loadedCount && index < valueCount_ && values_[index].ulPropTag == tags_->aulPropTag[index];
}

// The old message is dropped first, so a failed open leaves message_ null and DeleteProperty then
// skips the message.
HRESULT PagerPropertyStore::OpenMessage() {
  message_ = nullptr;
  ULONG type = 0;
  IUnknown* object = nullptr;
  // MAPI_MODIFY so Save and DeleteProperty can write through the same object.
  const HRESULT hr = folder_->OpenEntry(static_cast<ULONG>(entryId_.size()),
                                        reinterpret_cast<LPENTRYID>(entryId_.data()), nullptr, MAPI_MODIFY, &type,
                                        &object);
  if (FAILED(hr)) {
    RecordLastError(folder_.GetInterfacePtr(), hr);
    return hr;
  }
  // Any other kind of object is released and the entry id reported invalid.
  if (object == nullptr || type != MAPI_MESSAGE) {
    UlRelease(object);
    return MAPI_E_INVALID_ENTRYID;
  }
  message_.Attach(static_cast<IMessage*>(object));
  return S_OK;
}

// Fills `values` (zeroed, one per tag) from the message: one bulk read,
// falling back to the single-valued tags when the bulk read runs out of
// memory, then single reads and streams for what did not come back.
HRESULT PagerPropertyStore::ReadValues(SPropValue* values) {
  const ULONG count = tags_->cValues;
  ULONG got = 0;
  LPSPropValue raw = nullptr;
  // A partial success is still SUCCEEDED and gives error values for the missing tags, handled in
  // the loop at the end.
  HRESULT hr = message_->GetProps(tags_.get(), 0, &got, &raw);
  // Wrapped at once so the returned block is wiped and freed on every return below.
  MapiValues bulk(raw, MapiValuesFree{got});
  if (SUCCEEDED(hr)) {
    for (ULONG i = 0; i < count && i < got; ++i) {
      if (!PropValueCopy(&values[i], bulk.get()[i])) return E_FAIL;
    }
  } else if (hr == MAPI_E_NOT_ENOUGH_MEMORY) {
    raw = nullptr;
    got = 0;
    // Retry without the list tags.
    hr = message_->GetProps(singleValuedTags_.get(), 0, &got, &raw);
    bulk = MapiValues(raw, MapiValuesFree{got});
    if (SUCCEEDED(hr)) {
      ULONG next = 0;
      for (ULONG i = 0; i < count && next < got; ++i) {
        // singleValuedTags_ is tags_ in the same order minus the list tags, so the two walk in
        // step. Example: tags A, B (list), C give A, C; i=1 finds no match and is skipped, i=2
        // matches next=1.
        if (PROP_ID(tags_->aulPropTag[i]) != PROP_ID(singleValuedTags_->aulPropTag[next])) continue;
        if (!PropValueCopy(&values[i], bulk.get()[next])) return E_FAIL;
        ++next;
      }
    }
  }
  // A failure other than out of memory, or a failed fallback, ends the read.
  if (FAILED(hr)) {
    RecordLastError(message_.GetInterfacePtr(), hr);
    return hr;
  }
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue& value = values[i];
    // Tag 0 means nothing came back (a list left out by the fallback, or past `got`); a
    // not-enough-memory error means the property is too large for GetProps. Both get a single
    // read; other error values stay and Load turns them into PR_NULL.
    const bool tooLarge = PROP_TYPE(value.ulPropTag) == PT_ERROR && value.Value.err == MAPI_E_NOT_ENOUGH_MEMORY;
    if (value.ulPropTag != 0 && !tooLarge) continue;
    hr = ReadOneValue(tags_->aulPropTag[i], &values[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Reads property `tag` alone, through a stream when it is too large for a
// single read. A property the message does not hold, and a list too large
// for a single read, leave `*value` empty and are no failure.
HRESULT PagerPropertyStore::ReadOneValue(ULONG tag, SPropValue* value) {
  LPSPropValue raw = nullptr;
  HRESULT hr = HrGetOneProp(message_, tag, &raw);
  MapiValues one(raw, MapiValuesFree{1});
  if (SUCCEEDED(hr)) {
    // A result under another tag leaves `*value` as it was.
    if (one == nullptr || one->ulPropTag != tag) return S_OK;
    return PropValueCopy(value, *one) ? S_OK : E_FAIL;
  }
  // The empty value has tag 0, which Find never matches.
  if (hr == MAPI_E_NOT_FOUND) {
    *value = SPropValue{};
    return S_OK;
  }
  if (hr != MAPI_E_NOT_ENOUGH_MEMORY) {
    RecordLastError(message_.GetInterfacePtr(), hr);
    return hr;
  }
  if (IsMultiValued(tag)) {
    // No stream carries a list: one too large for a single read reads as
    // not found, as it cannot be read at all, rather than keep every other
    // value of the message from loading.
    *value = SPropValue{};
    return S_OK;
  }
  // Only single-valued properties too large for GetProps get here.
  _com_ptr_t<IStream> stream;
  hr = message_->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&stream));
  if (FAILED(hr)) {
    RecordLastError(message_.GetInterfacePtr(), hr);
    return hr;
  }
  ULARGE_INTEGER end{};
  hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &end);
  if (FAILED(hr)) return hr;
  *value = SPropValue{};
  // A block must fit a 32-bit count; an empty stream or one of 4 GiB or more reads as not found.
  if (end.QuadPart == 0 || end.QuadPart >= 0x100000000ull) return S_OK;
  // Seeking to the end moved the position there; the read must start at 0.
  hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  return ReadPropertyStream(value, tag, stream, end.QuadPart) ? S_OK : E_FAIL;
}

// Three phases: copy the changed values under the value lock, write under the message lock, settle
// the changed set under the value lock.
HRESULT PagerPropertyStore::Save(std::set<ULONG>* savedIndices, std::uint64_t* totalSize) {
  std::set<ULONG> indices;
  ULONG count = 0;
  SPropValue* pending = nullptr;
  std::uint64_t binding = 0;
  std::uint64_t save = 0;
  std::uint64_t size = 0;
  // Cleared first so every failure reports 0.
  if (totalSize != nullptr) *totalSize = 0;
  {
    ScopedLock values(&valueLock_);
    try {
      // No values means nothing is bound or loaded.
      if (values_ == nullptr) return E_FAIL;
      binding = binding_;
      // Returns before `savedIndices` is touched.
      if (changed_.empty()) return S_OK;
      indices = changed_;
      count = static_cast<ULONG>(indices.size());
      ValueArray copies(count);
      if (copies.get() == nullptr) return E_FAIL;
      ULONG at = 0;
      // std::set iterates in ascending order, so the at-th copy pairs with the at-th index here
      // and in the write loop below.
      for (ULONG i : indices) {
        if (!PropValueCopy(&copies[at], values_[i])) return E_FAIL;
        size += PropValueDataSize(copies[at]);
        ++at;
      }
      // merge moves the nodes, adding one entry per index for this save; a multiset because two
      // saves can carry the same index.
      std::multiset<ULONG> taken(indices.begin(), indices.end());
      inFlight_.merge(taken);
      // The number is taken under the value lock, so save numbers follow the order saves took
      // their values; a write after this starts a new changed set.
      save = ++saves_;
      changed_.clear();
      pending = copies.release();
    } catch (...) {
      return E_FAIL;
    }
  }
  HRESULT hr = E_FAIL;
  std::uint64_t written = 0;
  {
    ScopedLock message(&messageLock_);
    try {
      // Values of an ended binding go to no message.
      if (binding == binding_) {
        // What a save that took its value later already wrote stays: this
        // save writes only the indices no such save wrote.
        std::vector<SPropValue> newest;
        std::vector<ULONG> newestIndices;
        ULONG at = 0;
        for (ULONG i : indices) {
          const auto wrote = writtenBySave_.find(i);
          // Example: saves 3 and 4 both took index 7 and save 4 reached the message first, so
          // writtenBySave_[7] is 4; save 3 finds 4 < 3 false and skips 7.
          if (wrote == writtenBySave_.end() || wrote->second < save) {
            newest.push_back(pending[at]);
            newestIndices.push_back(i);
          }
          ++at;
        }
        // When later saves wrote every index, nothing is written and the save still succeeds.
        hr = newest.empty() ? S_OK : WriteToMessage(newest.data(), static_cast<ULONG>(newest.size()));
        if (hr == S_OK) {
          for (ULONG i : newestIndices) writtenBySave_[i] = save;
        }
      }
      // Counted under the message lock, so Load's readAfter compares against the same count; a
      // save of an ended binding keeps E_FAIL and counts nothing.
      if (hr == S_OK) written = ++messageWrites_;
    } catch (...) {
      hr = E_FAIL;
    }
  }
  // `newest` held shallow copies of `pending`, so the copies are freed only after the write.
  FreeValues(pending, count);
  {
    ScopedLock values(&valueLock_);
    try {
      // A binding ended meanwhile took the indices and changes with it.
      if (binding != binding_) indices.clear();
      // Each index drops one entry of inFlight_, its own; entries of other saves for the same
      // index stay.
      for (ULONG i : indices) {
        const auto flying = inFlight_.find(i);
        if (flying != inFlight_.end()) inFlight_.erase(flying);
        if (hr == S_OK) {
          // Load compares this write number with the one its read saw. A failed index goes back to
          // changed_, and the next save writes whatever values_ then holds.
          writtenAt_[i] = written;
        } else {
          changed_.insert(i);
        }
      }
    } catch (...) {
      // Out of memory: these values are written again only when changed again.
    }
  }
  // The size of what was written: none when the save failed.
  if (hr == S_OK && totalSize != nullptr) *totalSize = size;
  // Moved last, after the size was reported.
  if (hr == S_OK && savedIndices != nullptr) *savedIndices = std::move(indices);
  return hr;
}

// Retries only when SaveChanges answers MAPI_E_OBJECT_CHANGED, reopening the message and setting
// the values again; after 10 such answers that error is returned.
HRESULT PagerPropertyStore::WriteToMessage(SPropValue* values, ULONG count) {
  if (!message_) return E_FAIL;
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < kSaveTries; ++attempt) {
    // Cleared each round so an error of an earlier attempt is not reported for this one.
    FreeLastError();
    if (attempt > 0 && FAILED(OpenMessage())) return E_FAIL;
    hr = message_->SetProps(count, values, nullptr);
    // Too large for one SetProps: each value is set alone instead.
    if (hr == MAPI_E_NOT_ENOUGH_MEMORY) {
      for (ULONG i = 0; i < count; ++i) {
        hr = HrSetOneProp(message_, &values[i]);
        if (FAILED(hr)) {
          RecordLastError(message_.GetInterfacePtr(), hr);
          return E_FAIL;
        }
      }
    } else if (FAILED(hr)) {
      RecordLastError(message_.GetInterfacePtr(), hr);
      return E_FAIL;
    }
    // KEEP_OPEN_READWRITE keeps the message open for later saves and DeleteProperty.
    hr = message_->SaveChanges(KEEP_OPEN_READWRITE);
    if (hr != S_OK) RecordLastError(message_.GetInterfacePtr(), hr);
    // Any other answer, a warning included, ends the loop.
    if (hr != MAPI_E_OBJECT_CHANGED) break;
  }
  // A save answered with a warning is not known to have written every
  // value: it fails, and its values stay changed for the next one.
  return SUCCEEDED(hr) && hr != S_OK ? E_FAIL : hr;
}

void PagerPropertyStore::Clear() {
  ScopedLock values(&valueLock_);
  ScopedLock message(&messageLock_);
  try {
    // Unlike Attach, this also frees the last error.
    ClearHeld(false);
  } catch (...) {
    // Releasing never throws here; nothing to report.
  }
}

void PagerPropertyStore::ClearHeld(bool keepLastError) {
  // Raised first: a load or save holding the old number sees the mismatch in its next phase.
  ++binding_;
  FreeValues(values_, valueCount_);
  values_ = nullptr;
  valueCount_ = 0;
  changed_.clear();
  inFlight_.clear();
  writtenAt_.clear();
  writtenBySave_.clear();
  tags_.reset();
  singleValuedTags_.reset();
  entryId_.clear();
  message_ = nullptr;
  folder_ = nullptr;
  if (!keepLastError) FreeLastError();
}

// Ownership passes to the caller; the store forgets the pointer so it is not freed twice.
bool PagerPropertyStore::TakeLastError(MAPIERROR** error) {
  if (error == nullptr) return false;
  ScopedLock message(&messageLock_);
  *error = lastError_;
  lastError_ = nullptr;
  return *error != nullptr;
}

bool PagerPropertyStore::GetEntryId(std::vector<BYTE>* entryId) {
  if (entryId == nullptr) return false;
  ScopedLock message(&messageLock_);
  try {
    if (entryId_.empty()) return false;
    *entryId = entryId_;
    return true;
  } catch (...) {
    return false;
  }
}

void PagerPropertyStore::FreeLastError() {
  MAPIFreeBuffer(lastError_);
  lastError_ = nullptr;
}

template <class Object>
void PagerPropertyStore::RecordLastError(Object* object, HRESULT result) {
  FreeLastError();
  MAPIERROR* error = nullptr;
  // Only an S_OK answer is kept; otherwise any buffer returned is freed and, the old error being
  // gone, lastError_ stays null.
  if (object != nullptr && object->GetLastError(result, 0, &error) == S_OK) {
    lastError_ = error;
  } else {
    MAPIFreeBuffer(error);
  }
}

// Three checks: the tag's own type equals the type asked for, the tag is listed, and the stored
// value carries the tag, so a value not read, deleted or turned to PR_NULL is not found.
const SPropValue* PagerPropertyStore::Find(ULONG tag, ULONG type) const {
  if (PROP_TYPE(tag) != type) return nullptr;
  const auto found = tagMap_.find(tag);
  if (found == tagMap_.end() || found->second >= valueCount_) return nullptr;
  const SPropValue& value = values_[found->second];
  return value.ulPropTag == tag ? &value : nullptr;
}

bool PagerPropertyStore::WriteValue(const SPropValue& value) {
  ScopedLock values(&valueLock_);
  try {
    return StoreValue(value);
  } catch (...) {
    return false;
  }
}

bool PagerPropertyStore::StoreValue(const SPropValue& value) {
  const auto found = tagMap_.find(value.ulPropTag);
  // The tag must match exactly, type included.
  if (found == tagMap_.end() || found->second >= valueCount_) return false;
  SPropValue& stored = values_[found->second];
  // An equal value is not marked changed, so Save does not write it again.
  if (PropValueEquals(stored, value)) return true;
  if (!PropValueCopy(&stored, value)) return false;
  // The changed set holds indices, not tags.
  changed_.insert(found->second);
  return true;
}

// Reads ----------------------------------------------------------------------

bool PagerPropertyStore::GetString(ULONG tag, char* buffer, ULONG size) {
  // `size` counts the terminator.
  if (buffer == nullptr || size == 0) return false;
  ScopedLock values(&valueLock_);
  buffer[0] = 0;
  const SPropValue* value = Find(tag, PT_STRING8);
  if (value == nullptr || value->Value.lpszA == nullptr) return false;
  const std::size_t length = std::strlen(value->Value.lpszA);
  // Example: "abc" needs size 4; with size 3 this fails and the buffer stays "".
  if (length >= size) return false;
  std::memcpy(buffer, value->Value.lpszA, length + 1);
  return true;
}

bool PagerPropertyStore::GetWideString(ULONG tag, wchar_t* buffer, ULONG count) {
  if (buffer == nullptr || count == 0) return false;
  ScopedLock values(&valueLock_);
  buffer[0] = 0;
  const SPropValue* value = Find(tag, PT_UNICODE);
  if (value == nullptr || value->Value.lpszW == nullptr) return false;
  const std::size_t length = std::wcslen(value->Value.lpszW);
  if (length >= count) return false;
  std::wmemcpy(buffer, value->Value.lpszW, length + 1);
  return true;
}

bool PagerPropertyStore::GetLong(ULONG tag, std::int32_t* out) {
  if (out == nullptr) return false;
  ScopedLock values(&valueLock_);
  *out = 0;
  const SPropValue* value = Find(tag, PT_LONG);
  if (value == nullptr) return false;
  *out = value->Value.l;
  return true;
}

bool PagerPropertyStore::GetBool(ULONG tag, bool* out) {
  if (out == nullptr) return false;
  ScopedLock values(&valueLock_);
  // Find compares the tag's own type, so at most one of the two lookups can match.
  if (const SPropValue* value = Find(tag, PT_LONG)) {
    *out = value->Value.l != 0;
    return true;
  }
  if (const SPropValue* value = Find(tag, PT_BOOLEAN)) {
    *out = value->Value.b != 0;
    return true;
  }
  return false;
}

bool PagerPropertyStore::GetBinarySize(ULONG tag, std::uint32_t* size) {
  if (size == nullptr) return false;
  ScopedLock values(&valueLock_);
  *size = 0;
  const SPropValue* value = Find(tag, PT_BINARY);
  if (value == nullptr) return false;
  *size = value->Value.bin.cb;
  return true;
}

bool PagerPropertyStore::GetBinary(ULONG tag, BYTE* buffer, std::uint32_t* size) {
  if (buffer == nullptr || size == nullptr) return false;
  ScopedLock values(&valueLock_);
  // `*size` bytes of the buffer are zeroed before the lookup, so a failure leaves zeros.
  std::memset(buffer, 0, *size);
  const std::uint32_t room = *size;
  *size = 0;
  const SPropValue* value = Find(tag, PT_BINARY);
  if (value == nullptr || value->Value.bin.lpb == nullptr || room < value->Value.bin.cb) return false;
  std::memcpy(buffer, value->Value.bin.lpb, value->Value.bin.cb);
  *size = value->Value.bin.cb;
  return true;
}

bool PagerPropertyStore::GetTime(ULONG tag, std::int64_t* seconds) {
  if (seconds == nullptr) return false;
  ScopedLock values(&valueLock_);
  *seconds = 0;
  const SPropValue* value = Find(tag, PT_SYSTIME);
  if (value == nullptr) return false;
  std::int64_t converted = 0;
  FileTimeToTime(&value->Value.ft, &converted);
  // Times at or before 1970 read as not found.
  if (converted <= 0) return false;
  *seconds = converted;
  return true;
}

bool PagerPropertyStore::GetStringSize(ULONG tag, std::int32_t* size) {
  if (size == nullptr) return false;
  ScopedLock values(&valueLock_);
  *size = 0;
  // As in GetBool, only the lookup of the tag's own type can match.
  if (const SPropValue* value = Find(tag, PT_UNICODE)) {
    *size = static_cast<std::int32_t>(value->Value.lpszW != nullptr ? std::wcslen(value->Value.lpszW) : 0) + 1;
    return true;
  }
  if (const SPropValue* value = Find(tag, PT_STRING8)) {
    *size = static_cast<std::int32_t>(value->Value.lpszA != nullptr ? std::strlen(value->Value.lpszA) : 0) + 1;
    return true;
  }
  return false;
}

bool PagerPropertyStore::GetStringList(ULONG tag, std::vector<std::string>* list) {
  if (list == nullptr) return false;
  ScopedLock values(&valueLock_);
  try {
    list->clear();
    const SPropValue* value = Find(tag, PT_MV_STRING8);
    if (value == nullptr) return false;
    const SLPSTRArray& texts = value->Value.MVszA;
    if (texts.lppszA == nullptr) return true;
    // One empty element is how SetStringList stores the empty list, so it reads back as empty.
    const bool oneEmpty = texts.cValues == 1 && (texts.lppszA[0] == nullptr || texts.lppszA[0][0] == 0);
    if (oneEmpty) return true;
    for (ULONG i = 0; i < texts.cValues; ++i) list->emplace_back(texts.lppszA[i] != nullptr ? texts.lppszA[i] : "");
    return true;
  } catch (...) {
    list->clear();
    return false;
  }
}

// Writes ---------------------------------------------------------------------

bool PagerPropertyStore::SetString(ULONG tag, const char* text) {
  if (PROP_TYPE(tag) != PT_STRING8) return false;
  SPropValue value{tag, 0, {}};
  // StoreValue copies the text, so it need only live for the call.
  value.Value.lpszA = const_cast<char*>(text != nullptr ? text : "");
  return WriteValue(value);
}

bool PagerPropertyStore::SetWideString(ULONG tag, const wchar_t* text) {
  if (PROP_TYPE(tag) != PT_UNICODE) return false;
  SPropValue value{tag, 0, {}};
  value.Value.lpszW = const_cast<wchar_t*>(text != nullptr ? text : L"");
  return WriteValue(value);
}

bool PagerPropertyStore::SetLong(ULONG tag, std::int32_t number) {
  if (PROP_TYPE(tag) != PT_LONG) return false;
  SPropValue value{tag, 0, {}};
  value.Value.l = number;
  return WriteValue(value);
}

bool PagerPropertyStore::SetBool(ULONG tag, bool flag) {
  SPropValue value{tag, 0, {}};
  if (PROP_TYPE(tag) == PT_LONG) {
    value.Value.l = flag ? 1 : 0;
  } else if (PROP_TYPE(tag) == PT_BOOLEAN) {
    value.Value.b = flag ? 1 : 0;
  } else {
    return false;
  }
  return WriteValue(value);
}

bool PagerPropertyStore::SetBinary(ULONG tag, const BYTE* bytes, std::uint32_t count) {
  if (PROP_TYPE(tag) != PT_BINARY) return false;
  SPropValue value{tag, 0, {}};
  // A null pointer stores an empty block whatever `count` says.
  value.Value.bin = {bytes != nullptr ? count : 0, const_cast<BYTE*>(bytes)};
  return WriteValue(value);
}

bool PagerPropertyStore::SetTime(ULONG tag, std::int64_t seconds) {
  if (PROP_TYPE(tag) != PT_SYSTIME) return false;
  SPropValue value{tag, 0, {}};
  TimeToFileTime(seconds, &value.Value.ft);
  return WriteValue(value);
}

bool PagerPropertyStore::SetStringList(ULONG tag, const std::vector<std::string>& list) {
  if (PROP_TYPE(tag) != PT_MV_STRING8) return false;
  try {
    // The empty list is stored as one empty element.
    static const std::vector<std::string> kOneEmpty{std::string()};
    const std::vector<std::string>& strings = list.empty() ? kOneEmpty : list;
    std::vector<char*> texts;
    texts.reserve(strings.size());
    // The pointers point into `strings`, which outlives StoreValue's copy.
    for (const std::string& s : strings) texts.push_back(const_cast<char*>(s.c_str()));
    SPropValue value{tag, 0, {}};
    value.Value.MVszA = {static_cast<ULONG>(texts.size()), texts.data()};

    // Taken after the value is built so allocation happens outside the lock; Find and StoreValue
    // need it.
    ScopedLock values(&valueLock_);
    if (const SPropValue* stored = Find(tag, PT_MV_STRING8)) {
      const SLPSTRArray& held = stored->Value.MVszA;
      if (held.cValues == strings.size() && held.lppszA != nullptr) {
        // Same strings in any order: each entry matched to a distinct
        // stored element.
        std::vector<bool> used(held.cValues, false);
        bool same = true;
        // Example: stored {"a","a","b"} and new {"a","b","b"}: the second "b" finds no unused
        // match, so the list is written.
        for (const std::string& s : strings) {
          bool matched = false;
          for (ULONG i = 0; i < held.cValues && !matched; ++i) {
            const char* element = held.lppszA[i] != nullptr ? held.lppszA[i] : "";
            if (!used[i] && s == element) used[i] = matched = true;
          }
          if (!matched) {
            same = false;
            break;
          }
        }
        if (same) return true;
      }
    }
    return StoreValue(value);
  } catch (...) {
    return false;
  }
}

bool PagerPropertyStore::Increment(ULONG tag, std::int32_t* newValue) {
  if (PROP_TYPE(tag) != PT_LONG) return false;
  ScopedLock values(&valueLock_);
  try {
    SPropValue value{tag, 0, {}};
    const SPropValue* current = Find(tag, PT_LONG);
    // Wraps around at the top of the range, as the counter always did.
    value.Value.l = current != nullptr
                        ? static_cast<std::int32_t>(static_cast<std::uint32_t>(current->Value.l) + 1u)
                        : 1;
    // Read and stored under one hold of the value lock, so concurrent increments each see the
    // other's result.
    if (!StoreValue(value)) return false;
    if (newValue != nullptr) *newValue = value.Value.l;
    return true;
  } catch (...) {
    return false;
  }
}

void PagerPropertyStore::DeleteProperty(ULONG tag) {
  {
    ScopedLock values(&valueLock_);
    const auto found = tagMap_.find(tag);
    // Nothing stored for the tag means no message call either.
    if (found == tagMap_.end() || found->second >= valueCount_ || values_[found->second].ulPropTag != tag) return;
    // The freed value no longer carries its tag for Find, and dropping its change keeps a later
    // Save from writing it back.
    PropValueFree(&values_[found->second]);
    changed_.erase(found->second);
  }
  // The value lock is released first, so the two locks are never held together here.
  ScopedLock message(&messageLock_);
  try {
    if (!message_) return;
    SizedSPropTagArray(1, one) = {1, {tag}};
    // The result of SaveChanges is not checked.
    if (!FAILED(message_->DeleteProps(reinterpret_cast<LPSPropTagArray>(&one), nullptr))) {
      message_->SaveChanges(KEEP_OPEN_READWRITE);
    }
  } catch (...) {
    // As any failure here: not kept.
  }
}
