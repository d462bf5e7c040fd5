/*
 * Lets tests make named library calls fail, hold a call at its start, fail allocations, or shift
 * the clock. The hook functions write rules into one process-wide Rules under its mutex. The
 * library consults those rules through InjectedFailure and InjectedAllocationFailure. Each rule
 * lets `skip` calls through, then acts, and removes itself once used up. Rearm keeps `armed` true
 * only while some rule remains, so calls made with no rules set only load that flag.
 */
#include "platform/mapi/internal/failure_injection.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/mapi/mapi_test_hooks.h"

namespace mapi_internal {
namespace {

// `skip` matching calls run normally, then the next `count` calls return `result`; with skip 2 and
// count 1, the third call fails and the rule is removed.
struct Rule {
  HRESULT result;
  ULONG skip;
  ULONG count;
};

// Set while any rule exists, so that the normal path only loads it.
std::atomic<bool> armed{false};

std::atomic<std::int64_t> clockShift{0};

// A call held at its start: `held` once it waits, `released` once the test
// lets it go on.
struct Hold {
  ULONG skip = 0;
  bool held = false;
  bool released = false;
};

struct Rules {
  std::mutex lock;
  std::condition_variable changed;  // a hold began to wait or was released
  std::map<std::string, Rule> calls;
  std::map<std::string, Hold> holds;
  ULONG allocationSkip = 0;
  ULONG allocationCount = 0;
};

Rules& TheRules() {
  static Rules* rules = new Rules();  // never destroyed: used until the process ends
  return *rules;
}

void Rearm(Rules& rules) {
  armed.store(!rules.calls.empty() || !rules.holds.empty() || rules.allocationCount > 0,
              std::memory_order_release);
}

// Waits while a hold of `call` keeps this call at its start.
void WaitWhileHeld(Rules& rules, std::unique_lock<std::mutex>& hold, const std::string& call) {
  auto found = rules.holds.find(call);
  if (found == rules.holds.end()) return;
  if (found->second.skip > 0) {
    --found->second.skip;
    return;
  }
  // Only one call per hold waits; while it waits, other calls of the same name go straight on to
  // the failure rules.
  if (found->second.held) return;  // another call is held already
  found->second.held = true;
  // Wakes WaitForHeldMapiCallForTesting, which watches for `held`.
  rules.changed.notify_all();
  // Ends once the test releases the hold or the hold is no longer present.
  rules.changed.wait(hold, [&] {
    const auto it = rules.holds.find(call);
    return it == rules.holds.end() || it->second.released;
  });
  // The held call removes its own hold, so a later call of the same name runs without waiting.
  rules.holds.erase(call);
  Rearm(rules);
}

}  // namespace

HRESULT InjectedFailure(const char* call) {
  if (!armed.load(std::memory_order_acquire)) return 0;
  Rules& rules = TheRules();
  std::unique_lock<std::mutex> hold(rules.lock);
  // The hold is checked before the failure rule, so one call can be held and then made to fail.
  WaitWhileHeld(rules, hold, call);
  auto found = rules.calls.find(call);
  if (found == rules.calls.end()) return 0;
  Rule& rule = found->second;
  if (rule.skip > 0) {
    --rule.skip;
    return 0;
  }
  const HRESULT result = rule.result;
  // `count` is at least 1 here, because FailMapiCallForTesting never stores a zero count.
  if (--rule.count == 0) {
    rules.calls.erase(found);
    Rearm(rules);
  }
  return result;
}

bool InjectedAllocationFailure() {
  if (!armed.load(std::memory_order_acquire)) return false;
  Rules& rules = TheRules();
  std::lock_guard<std::mutex> hold(rules.lock);
  if (rules.allocationCount == 0) return false;
  if (rules.allocationSkip > 0) {
    --rules.allocationSkip;
    return false;
  }
  // With skip 1 and count 2, the first allocation succeeds, the next two fail, and later
  // allocations run normally.
  --rules.allocationCount;
  Rearm(rules);
  return true;
}

std::int64_t InjectedClockShift() { return clockShift.load(std::memory_order_relaxed); }

}  // namespace mapi_internal

using mapi_internal::Rearm;
using mapi_internal::TheRules;

void FailMapiAllocationsForTesting(ULONG skip, ULONG count) {
  auto& rules = TheRules();
  std::lock_guard<std::mutex> hold(rules.lock);
  rules.allocationSkip = skip;
  rules.allocationCount = count;
  Rearm(rules);
}

void FailMapiCallForTesting(const char* call, HRESULT result, ULONG skip, ULONG count) {
  auto& rules = TheRules();
  std::lock_guard<std::mutex> hold(rules.lock);
  // A zero count or a zero result removes the rule instead of storing one that would never act or
  // would report success.
  if (count == 0 || result == 0) {
    rules.calls.erase(call);
  } else {
    rules.calls[call] = {result, skip, count};
  }
  Rearm(rules);
}

void HoldMapiCallForTesting(const char* call, ULONG skip) {
  auto& rules = TheRules();
  std::lock_guard<std::mutex> hold(rules.lock);
  // Replaces any earlier hold of the same name.
  rules.holds[call] = {skip, false, false};
  Rearm(rules);
}

bool WaitForHeldMapiCallForTesting(const char* call, std::chrono::milliseconds limit) {
  auto& rules = TheRules();
  std::unique_lock<std::mutex> hold(rules.lock);
  // False when no call reached the hold within `limit`.
  return rules.changed.wait_for(hold, limit, [&] {
    const auto it = rules.holds.find(call);
    return it != rules.holds.end() && it->second.held;
  });
}

void ReleaseMapiCallForTesting(const char* call) {
  auto& rules = TheRules();
  std::lock_guard<std::mutex> hold(rules.lock);
  const auto it = rules.holds.find(call);
  if (it == rules.holds.end()) return;
  if (it->second.held) {
    it->second.released = true;  // the held call removes the hold
  } else {
    // A hold that no call has reached yet is simply dropped, so no later call waits on it.
    rules.holds.erase(it);
    Rearm(rules);
  }
  rules.changed.notify_all();
}

void ShiftMapiClockForTesting(std::int64_t seconds) {
  // Converts seconds to 100-nanosecond units: 60 seconds becomes 600,000,000.
  mapi_internal::clockShift.store(seconds * 10000000, std::memory_order_relaxed);
}

void ClearMapiFailuresForTesting() {
  ShiftMapiClockForTesting(0);
  auto& rules = TheRules();
  std::lock_guard<std::mutex> hold(rules.lock);
  rules.calls.clear();
  for (auto it = rules.holds.begin(); it != rules.holds.end();) {
    if (it->second.held) {
      // A waiting call is released rather than having its hold erased here; it erases the hold
      // itself once it wakes.
      it->second.released = true;
      ++it;
    } else {
      it = rules.holds.erase(it);
    }
  }
  rules.changed.notify_all();
  rules.allocationSkip = 0;
  rules.allocationCount = 0;
  Rearm(rules);
}
