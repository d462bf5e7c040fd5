/*
 * Tests drive DBBackoff through a fake clock that reads the global fakeNow, reset before each
 * test, so each schedule can be checked to the second; one test uses the default clock and bounds
 * its result by tick readings taken around the calls.
 */
#include "db/db_backoff.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/win32/time.h"

namespace {

std::int64_t fakeNow = 0;
std::int64_t FakeClock() { return fakeNow; }

class DBBackoffTest : public ::testing::Test {
 protected:
  void SetUp() override { fakeNow = 1'700'000'000; }
};

TEST_F(DBBackoffTest, ANewObjectAllowsAPollAtOnce) {
  DBBackoff backoff(&FakeClock);
  EXPECT_TRUE(backoff.CanRetry());
  DBBackoff monotonicClock;
  EXPECT_TRUE(monotonicClock.CanRetry());
}

TEST_F(DBBackoffTest, TheDefaultClockIsTheMonotonicOne) {
  // A wall clock would schedule around 1.7e9 seconds; the tick count
  // counts from the machine's start.
  DBBackoff backoff;
  const std::int64_t before = static_cast<std::int64_t>(GetTickCount64() / 1000);
  backoff.RecordResult(true);
  backoff.RecordResult(true);
  const std::int64_t after = static_cast<std::int64_t>(GetTickCount64() / 1000);
  // Two failures give a 120-second wait, so the scheduled time lies between before + 120 and after
  // + 120.
  EXPECT_GE(backoff.nextAllowedTime(), before + 120);
  EXPECT_LE(backoff.nextAllowedTime(), after + 120);
}

TEST_F(DBBackoffTest, ConsecutiveFailuresDeferTheNextPoll) {
  // The wait after the n-th consecutive failure.
  const std::int64_t waits[] = {0, 120, 180, 240, 300, 360, 420, 480, 540, 600, 600, 600};
  DBBackoff backoff(&FakeClock);
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_TRUE(backoff.RecordResult(true));
    EXPECT_EQ(backoff.failureCount(), static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(backoff.nextAllowedTime(), fakeNow + waits[i]);
    // One second early CanRetry must be false, and at the exact time true, which checks the >=
    // comparison.
    if (waits[i] > 0) {
      fakeNow += waits[i] - 1;
      EXPECT_FALSE(backoff.CanRetry());
      fakeNow += 1;
    }
    EXPECT_TRUE(backoff.CanRetry());
  }
}

TEST_F(DBBackoffTest, ASuccessResetsTheCount) {
  DBBackoff backoff(&FakeClock);
  backoff.RecordResult(true);
  backoff.RecordResult(true);
  // Advancing past the 120-second wait matters: a success keeps the scheduled time, so the
  // CanRetry below relies on it having passed.
  fakeNow += 120;
  EXPECT_FALSE(backoff.RecordResult(false));
  EXPECT_EQ(backoff.failureCount(), 0);
  EXPECT_TRUE(backoff.CanRetry());
  backoff.RecordResult(true);
  EXPECT_EQ(backoff.nextAllowedTime(), fakeNow);  // a single failure again: no wait
}

TEST_F(DBBackoffTest, ErrorCodesCountAsFailuresUnlessZero) {
  DBBackoff backoff(&FakeClock);
  // A negative code still counts as a failure: only zero is a success.
  EXPECT_TRUE(backoff.RecordResult(static_cast<std::int32_t>(0x80004005)));
  EXPECT_TRUE(backoff.RecordResult(1));
  EXPECT_EQ(backoff.failureCount(), 2);
  EXPECT_FALSE(backoff.RecordResult(0));
  EXPECT_EQ(backoff.failureCount(), 0);
}

}  // namespace
