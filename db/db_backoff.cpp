/*
 * Failures go through IncrementCount then ScheduleNext, which must come second because the wait
 * reads the new count; a success only resets the count, and CanRetry compares the clock with the
 * stored time.
 */
#include "db/db_backoff.h"

#include <climits>

#include "platform/win32/time.h"

namespace {

// Milliseconds since start, truncated to whole seconds.
std::int64_t MonotonicClock() { return static_cast<std::int64_t>(GetTickCount64() / 1000); }

}  // namespace

DBBackoff::DBBackoff(Clock clock) : clock_(clock != nullptr ? clock : &MonotonicClock) {}

DBBackoff::~DBBackoff() = default;

bool DBBackoff::CanRetry() const { return clock_() >= nextAllowedTime_; }

bool DBBackoff::RecordResult(bool failed) {
  if (failed) {
    IncrementCount();
    ScheduleNext();
  } else {
    Reset();
  }
  return failed;
}

void DBBackoff::IncrementCount() {
  // Stays at the top once there: the wait is the same from ten failures on.
  if (failureCount_ < INT32_MAX) ++failureCount_;
}

void DBBackoff::Reset() { failureCount_ = 0; }

void DBBackoff::ScheduleNext() {
  const std::int64_t now = clock_();
  if (failureCount_ <= 1) {
    nextAllowedTime_ = now;
  } else if (failureCount_ <= 9) {
    // Third failure: now + 60 × 3 = now + 180 seconds.
    nextAllowedTime_ = now + 60 * static_cast<std::int64_t>(failureCount_);
  } else {
    nextAllowedTime_ = now + 600;
  }
}
