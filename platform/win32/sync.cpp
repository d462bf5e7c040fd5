/*
 * Implements events, mutexes and semaphores as KernelObject kinds that are registered with
 * InsertHandle and looked up again by kind in each API call. Each kind tells the shared wait code
 * how many waiters may pass (Available) and what taking it does (Acquire), and calls SatisfyWaits
 * with its lock held after a change that may free waiters. Mutex ownership is also kept in a
 * thread_local list, which AbandonMutexesOfCurrentThread empties at thread exit. Critical sections
 * build a recursive_mutex in the caller's bytes, and the interlocked calls use atomic_ref on the
 * caller's variable.
 */
#include "platform/win32/sync.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/thread.h"

using namespace win32_internal;

namespace {

class Event : public KernelObject {
 public:
  static constexpr Kind kKind = Kind::kEvent;
  // manualReset_ is fixed for the event's lifetime; signaled_ is changed only under lock_.
  Event(bool manualReset, bool signaled) : KernelObject(kKind), manualReset_(manualReset), signaled_(signaled) {}

  // Set(false) only clears the state; Set(true) also calls SatisfyWaits while the lock is held, so
  // the waiters see the new state.
  void Set(bool signaled) {
    std::unique_lock lock(lock_);
    signaled_ = signaled;
    if (signaled) SatisfyWaits(lock);
  }

 private:
  // How many waiters the current state lets through: none while reset, kEveryWaiter for a
  // manual-reset event, one for an auto-reset event.
  LONG Available() const override {
    if (!signaled_) return 0;
    return manualReset_ ? kEveryWaiter : 1;
  }
  // An auto-reset event resets on the first taker, so the next waiter then sees Available 0.
  DWORD Acquire(DWORD) override {
    if (!manualReset_) signaled_ = false;
    return WAIT_OBJECT_0;
  }

  const bool manualReset_;
  bool signaled_;
};

// Forward declaration so that OwnedMutexes can hold shared_ptr<Mutex>.
class Mutex;

// The mutexes a thread owns, given up as abandoned when the thread ends.
// Only the owning thread touches its list.
struct OwnedMutexes {
  // The shared_ptrs keep each listed mutex alive until it is released or abandoned.
  std::vector<std::shared_ptr<Mutex>> mutexes;
  // Because the list is thread_local, this runs when the thread exits and abandons every mutex it
  // still holds.
  ~OwnedMutexes() { AbandonMutexesOfCurrentThread(); }
};

thread_local OwnedMutexes ownedMutexes;

// enable_shared_from_this lets the first hold put a shared_ptr to this mutex into the owner's
// list; it needs the Mutex to be owned by a shared_ptr already, as CreateMutexOf's make_shared
// ensures.
class Mutex : public KernelObject, public std::enable_shared_from_this<Mutex> {
 public:
  static constexpr Kind kKind = Kind::kMutex;
  Mutex() : KernelObject(kKind) {}
  // For CreateMutex with initial ownership.
  void TakeForCallingThread() {
    // Acquire followed by TakenByCallingThread mirrors a wait that takes the mutex; CreateMutexOf
    // calls this before InsertHandle, so no other thread can reach the mutex yet.
    std::lock_guard lock(lock_);
    Acquire(GetCurrentThreadId());
    TakenByCallingThread();
  }

  // Fails when the caller is not the owner or the mutex is not held. A recursive hold only counts
  // down: held twice, the first Release leaves count_ at 1 and wakes nobody.
  bool Release(DWORD threadId) {
    std::unique_lock lock(lock_);
    if (owner_ != threadId || count_ == 0) return false;
    if (--count_ == 0) {
      owner_ = 0;
      // The list belongs to the calling thread, which the check above proved to be the owner, so
      // only that thread edits it.
      auto& owned = ownedMutexes.mutexes;
      for (auto it = owned.begin(); it != owned.end(); ++it) {
        if (it->get() == this) {
          owned.erase(it);
          break;
        }
      }
      // Only the last release frees the mutex and wakes waiters.
      SatisfyWaits(lock);
    }
    return true;
  }

  // Frees the mutex whatever its count and marks it, so the next taker learns that it was
  // abandoned.
  void Abandon() {
    std::unique_lock lock(lock_);
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
    SatisfyWaits(lock);
  }

 private:
  // Free means no owner; a held mutex lets no new waiter through, and the owner's own recursive
  // wait goes through IsSignaled instead.
  LONG Available() const override { return owner_ == 0 ? 1 : 0; }
  // The owner takes it again.
  bool IsSignaled(DWORD threadId) const override { return owner_ == 0 || owner_ == threadId; }

  // abandoned_ is consumed by the first taker, which gets WAIT_ABANDONED; later takers get
  // WAIT_OBJECT_0. Every hold adds to count_, which is what makes the mutex recursive.
  DWORD Acquire(DWORD threadId) override {
    owner_ = threadId;
    ++count_;
    const bool abandoned = abandoned_;
    abandoned_ = false;
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }

  // The first hold joins the owner's list (a recursive one is there already).
  void TakenByCallingThread() override {
    // Only a count_ of 1 adds the entry; a recursive hold is already listed, so each mutex appears
    // in the list at most once.
    if (count_ == 1) ownedMutexes.mutexes.push_back(shared_from_this());
  }

  DWORD owner_ = 0;
  DWORD count_ = 0;
  bool abandoned_ = false;
};

// The count and a flag that says the semaphore has waiters, in one word, so
// that a free count is taken, and a count given back while nobody waits is
// added, without the lock: every change of either is one atomic step on the
// word, and the flag is changed only under the lock. While the flag is set,
// a release takes the lock and wakes waiters as KernelObject tells; a wait
// may still take a free count without it (arrivals are not queued behind
// sleepers).
class Semaphore : public KernelObject {
 public:
  static constexpr Kind kKind = Kind::kSemaphore;
  // The initial count goes into the low 32 bits with the flag clear; CreateSemaphoreOf has already
  // checked 0 <= count <= maximum.
  Semaphore(LONG count, LONG maximum)
      : KernelObject(kKind), word_(static_cast<std::uint64_t>(count)), maximum_(maximum) {}

  bool Release(LONG releaseCount, LONG* previousCount) {
    // Lock-free path while nobody waits. A failed compare_exchange reloads word, so a flag set
    // meanwhile ends the loop and leads to the locked path.
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    while ((word & kContended) == 0) {
      // The comparison uses subtraction so that count + releaseCount cannot overflow: with maximum
      // 5, count 3 and release 3, 3 > 2 fails and nothing changes.
      if (releaseCount > maximum_ - CountOf(word)) return false;
      if (word_.compare_exchange_weak(word, word + static_cast<std::uint64_t>(releaseCount))) {
        // After a successful exchange, word still holds the value before the add, so its count is
        // the previous count.
        if (previousCount != nullptr) *previousCount = CountOf(word);
        return true;
      }
    }
    // Under the lock the flag cannot change, so the add and SatisfyWaits see the same state; the
    // count is read again because it may have moved.
    std::unique_lock lock(lock_);
    word = word_.load(std::memory_order_relaxed);
    do {
      if (releaseCount > maximum_ - CountOf(word)) return false;
    } while (!word_.compare_exchange_weak(word, word + static_cast<std::uint64_t>(releaseCount)));
    if (previousCount != nullptr) *previousCount = CountOf(word);
    SatisfyWaits(lock);
    return true;
  }

 private:
  // Bit 32, just above the 32 count bits.
  static constexpr std::uint64_t kContended = std::uint64_t{1} << 32;
  static LONG CountOf(std::uint64_t word) { return static_cast<LONG>(word & 0xFFFFFFFFu); }

  // Takes one unit only while the count is above 0 and returns false at 0 without changing the
  // word; a failed exchange reloads word, so the loop retries with the fresh count.
  bool TakeCount() {
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    while (CountOf(word) > 0) {
      if (word_.compare_exchange_weak(word, word - 1)) return true;
    }
    return false;
  }

  // CountOf masks the flag bit off the atomic word.
  LONG Available() const override { return CountOf(word_.load()); }
  DWORD Acquire(DWORD) override {
    TakeCount();
    return WAIT_OBJECT_0;
  }
  // Returning false at count 0 lets the caller keep waiting.
  bool TryAcquire(DWORD, DWORD* result) override {
    if (!TakeCount()) return false;
    *result = WAIT_OBJECT_0;
    return true;
  }
  // The count lives in the atomic word, so taking it needs no lock.
  bool TryAcquireWithoutLock(DWORD threadId, DWORD* result) override { return TryAcquire(threadId, result); }
  // fetch_or and fetch_and change only the flag bit and leave the count bits as they are.
  void SetContended(bool contended) override {
    if (contended) {
      word_.fetch_or(kContended);
    } else {
      word_.fetch_and(~kContended);
    }
  }

  std::atomic<std::uint64_t> word_;
  const LONG maximum_;
};

// Objects are private to the process: there is no namespace to open them by.
template <typename Char>
bool RefuseName(const Char* name) {
  // A null name is accepted; any non-null name, even an empty one, is refused and the caller
  // returns null.
  if (name == nullptr) return false;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return true;
}

// One body serves both the A and W entry points; any nonzero BOOL counts as true.
template <typename Char>
HANDLE CreateEventOf(BOOL manualReset, BOOL initialState, const Char* name) {
  if (RefuseName(name)) return nullptr;
  return InsertHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

// With initialOwner, ownership is taken before InsertHandle, so the handle is already owned by the
// calling thread when the caller sees it.
template <typename Char>
HANDLE CreateMutexOf(BOOL initialOwner, const Char* name) {
  if (RefuseName(name)) return nullptr;
  auto mutex = std::make_shared<Mutex>();
  if (initialOwner) mutex->TakeForCallingThread();
  return InsertHandle(mutex);
}

template <typename Char>
HANDLE CreateSemaphoreOf(LONG initialCount, LONG maximumCount, const Char* name) {
  if (RefuseName(name)) return nullptr;
  // For example (0, 0) fails because the maximum must be positive, (3, 2) fails, and (0, 1)
  // passes.
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return InsertHandle(std::make_shared<Semaphore>(initialCount, maximumCount));
}

// Shared by SetEvent and ResetEvent; a handle that is not an event fails in the lookup.
BOOL SetEventState(HANDLE handle, bool signaled) {
  ObjectRef ref;
  Event* const event = LookUpHandleForCallAs<Event>(handle, &ref);
  if (event == nullptr) return FALSE;
  event->Set(signaled);
  return TRUE;
}

// The lock InitializeCriticalSection built in the section.
std::recursive_mutex& LockOf(CRITICAL_SECTION* section) {
  // std::launder gives a usable pointer to the recursive_mutex that placement new built in the
  // byte array; reinterpret_cast alone does not reach the new object.
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->lock));
}

}  // namespace

// The list is swapped out first so that the thread's own list is empty while each mutex is
// abandoned; the local vector keeps the mutexes alive until the loop ends.
void win32_internal::AbandonMutexesOfCurrentThread() {
  std::vector<std::shared_ptr<Mutex>> owned;
  owned.swap(ownedMutexes.mutexes);
  for (const auto& mutex : owned) mutex->Abandon();
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, const char* name) {
  return CreateEventOf(manualReset, initialState, name);
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState,
                    const wchar_t* name) {
  return CreateEventOf(manualReset, initialState, name);
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }

BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, const char* name) {
  return CreateMutexOf(initialOwner, name);
}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, const wchar_t* name) {
  return CreateMutexOf(initialOwner, name);
}

// Ownership is by thread id, so a release from any other thread fails with ERROR_NOT_OWNER.
BOOL ReleaseMutex(HANDLE handle) {
  ObjectRef ref;
  Mutex* const mutex = LookUpHandleForCallAs<Mutex>(handle, &ref);
  if (mutex == nullptr) return FALSE;
  if (!mutex->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount,
                        const char* name) {
  return CreateSemaphoreOf(initialCount, maximumCount, name);
}

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount,
                        const wchar_t* name) {
  return CreateSemaphoreOf(initialCount, maximumCount, name);
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount) {
  ObjectRef ref;
  Semaphore* const semaphore = LookUpHandleForCallAs<Semaphore>(handle, &ref);
  if (semaphore == nullptr) return FALSE;
  // A count of zero or less is refused before Release, whose maximum check assumes a positive
  // count.
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!semaphore->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

// Every other call on the section needs this first; after DeleteCriticalSection the bytes hold no
// lock until they are initialised again.
void InitializeCriticalSection(CRITICAL_SECTION* section) { new (section->lock) std::recursive_mutex; }

void EnterCriticalSection(CRITICAL_SECTION* section) { LockOf(section).lock(); }

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
  return LockOf(section).try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) { LockOf(section).unlock(); }

// Ends the mutex's lifetime in place; the bytes themselves stay the caller's.
void DeleteCriticalSection(CRITICAL_SECTION* section) { LockOf(section).~recursive_mutex(); }

// The prefix operator returns the new value, and atomic signed arithmetic wraps: the largest LONG
// plus 1 gives the smallest.
LONG InterlockedIncrement(LONG* target) { return ++std::atomic_ref<LONG>(*target); }

LONG InterlockedDecrement(LONG* target) { return --std::atomic_ref<LONG>(*target); }

LONG InterlockedExchange(LONG* target, LONG value) {
  return std::atomic_ref<LONG>(*target).exchange(value);
}

LONGLONG InterlockedCompareExchange64(LONGLONG* target, LONGLONG exchange, LONGLONG comparand) {
  // On failure compare_exchange_strong writes the current value into comparand; on success
  // comparand already equals it. Either way the value returned is the one before the call: target
  // 5 with comparand 5 stores exchange and returns 5, while target 7 with comparand 5 keeps 7 and
  // returns 7.
  std::atomic_ref<LONGLONG>(*target).compare_exchange_strong(comparand, exchange);
  return comparand;
}
