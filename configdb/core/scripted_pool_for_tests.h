// The fixture of the configuration database tests that need a failure a
// real server does not give on demand (a look-up that fails while the
// statements around it would succeed): the process-wide pool over a
// scripted driver (testing/scripted_backend.h), which answers each
// statement from the test's script and records what it was asked. The
// pauses between tries are recorded, not slept.
//
//   class MyTest : public ScriptedPoolTest {};
//   TEST_F(MyTest, X) {
//     driver_.PushError("HYT00", L"time-out");
//     ... the operation ...
//     EXPECT_EQ(driver_.Executed().size(), 1u);
//   }
//
// One test thread.
#pragma once

#include <gtest/gtest.h>

#include "db/connection_pool.h"
#include "db/test_support_vexdb_for_tests.h"
#include "platform/com/apartment.h"
#include "testing/registry_fixture.h"
#include "testing/scripted_backend.h"

class ScriptedPoolTest : public morvale::testing::RegistryTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    registry_.WriteRoot("HKLM", kDatabaseKeySection);
    GetConnectionPool().ReleasePool(true);
    ASSERT_TRUE(GetConnectionPool().InitializePool(2, L"Driver={Scripted};Server=x", 0, false, true));
  }
  void TearDown() override {
    GetConnectionPool().ReleasePool(true);
    CoUninitialize();
  }

  ado::ScriptedDriver driver_;
  ado::ScopedDriver scoped_{&driver_};
  SleepRecorder sleeps_;
};
