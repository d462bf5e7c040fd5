/*
 * Tests ConnectionHolder against a pool of two connections made for each case. A shortened abandon
 * wait lets a holder on an exhausted pool give up quickly instead of stalling the test.
 */
#include "db/connection_holder.h"

#include <string>

#include <gtest/gtest.h>

#include "db/connection_pool.h"
#include "platform/win32/sync.h"
#include "db/test_support_for_tests.h"

namespace {

class ConnectionHolderTest : public ComDatabaseTest {
 protected:
  void SetUp() override {
    ComDatabaseTest::SetUp();
    // When the base fixture skipped or failed, neither the wait hook nor the pool is set up.
    if (IsSkipped() || HasFatalFailure()) return;
    previousWait_ = SetWaitTimeoutHookForTesting(ShortAbandonWait);
    const std::wstring& ado = database().ado_connection_string();
    // Two connections, so the cases below can use them all up.
    ASSERT_TRUE(GetConnectionPool().InitializePool(2, ado, 0, false, true));
  }
  void TearDown() override {
    if (ComReady()) {
      GetConnectionPool().ReleasePool(true);
      SetWaitTimeoutHookForTesting(previousWait_);
    }
    ComDatabaseTest::TearDown();
  }
  // The hook in force before SetUp, put back in TearDown.
  WaitTimeoutHook previousWait_ = nullptr;
};

TEST_F(ConnectionHolderTest, ALazyHolderHoldsAndReleasesNothing) {
  ConnectionHolder lazy(true);
  EXPECT_EQ(lazy.get(), nullptr);
  EXPECT_FALSE(lazy.Release());
}

TEST_F(ConnectionHolderTest, ReleasingTwiceGivesTheConnectionBackOnce) {
  ConnectionHolder kept;
  ASSERT_NE(kept.get(), nullptr);
  EXPECT_EQ(kept->GetConnection()->GetState(), ado::adStateOpen);
  {
    ConnectionHolder twice;
    ASSERT_NE(twice.get(), nullptr);
    EXPECT_TRUE(twice.Release());
    EXPECT_EQ(twice.get(), nullptr);
    EXPECT_FALSE(twice.Release());
  }  // and the destructor gives nothing back either
  // With one of two connections still out, exactly one more can be had.
  ConnectionHolder second;
  EXPECT_NE(second.get(), nullptr);
  // Both connections are out (kept and second), so this holder waits, gives up and holds null.
  ConnectionHolder third;  // gives up after the (shortened) abandon time
  EXPECT_EQ(third.get(), nullptr);
}

}  // namespace
