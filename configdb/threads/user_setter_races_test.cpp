// The per-user setters of one configuration database object used from
// several threads at once: two threads writing one column of one user,
// and setters racing Close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configdb/pm_database_for_tests.h"
#include "configdb/users/setter_values_for_tests.h"
#include "configdb/users/user_rows_for_tests.h"
#include "foundation/string_conversion.h"
#include "platform/win32/codepage.h"
#include "records/fake_pager_for_tests.h"

namespace {

using UserAccess = UserStoreTestAccess;

class SetterThreadsTest : public UserRowsTest {
 protected:
  std::string Row(const std::string& expression, int id) {
    return Text("SELECT " + expression + " FROM UserConfig WHERE Id = " + std::to_string(id));
  }
  static std::string DisplayName(const PagerRecord* record) {
    wchar_t* name = nullptr;
    record->GetDisplayName(&name);
    return name != nullptr ? ToNarrowString(name, CP_ACP) : std::string("NULL");
  }
};

// Rounds of two threads setting one column of one user to two values at
// once: after each round the row and the cache hold the same value, for a
// value written into the text, one bound as a parameter, one compared with
// the cache first, and the identity writers (the display name, SetDNs, the
// device id pair).
TEST_F(SetterThreadsTest, TwoThreadsOnOneColumnEndWithTheRowAndTheCacheEqual) {
  constexpr int kRounds = 60;
  Pager* pager = AddUser(7);
  PagerRecord* record = Record(pager);
  struct Column {
    const char* what;
    // Sets value `n` and says whether that was answered true.
    std::function<bool(int n)> set;
    const char* rowExpression;
    std::function<std::string()> cached;
  } columns[] = {
      {"text only", [&](int n) { return database_->SetCalendarEnableState(pager, n); }, "CalendarEnableState::text",
       [&] { return std::to_string(record->GetCalendarEnableState()); }},
      {"parameter",
       [&](int n) {
         const std::uint8_t bytes[] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
         return database_->SetAckDataBlob(pager, bytes, 2);
       },
       "encode(AckData, 'hex')", [&] { return Hex(record->GetAckData(), record->GetAckDataSize()); }},
      {"compared first",
       [&](int n) { return database_->SetRoutingInfo(pager, ("r" + std::to_string(n)).c_str()); }, "RoutingInfo",
       [&] {
         char* text = nullptr;
         record->GetRoutingInfo(&text);
         return std::string(text != nullptr ? text : "");
       }},
      {"display name", [&](int n) { return database_->SetDisplayNameW(pager, (L"n" + std::to_wstring(n)).c_str()); },
       "DisplayName", [&] { return DisplayName(record); }},
      {"identity",
       [&](int n) {
         return database_->SetDNs(pager, nullptr, nullptr, (L"d" + std::to_wstring(n)).c_str(), nullptr, nullptr,
                                  nullptr, nullptr, false, nullptr);
       },
       "DisplayName", [&] { return DisplayName(record); }},
      {"device id pair",
       [&](int n) {
         DeviceIDRecord ids;
         ids.DeviceType = n;
         ids.PIN = static_cast<unsigned>(n);
         return database_->SetDeviceIDCache(pager, &ids, 0, false, nullptr);
       },
       "DeviceType || ' ' || PIN",
       [&] { return std::to_string(record->GetDeviceType()) + " " + record->GetPIN().GetNarrow(); }},
  };
  for (const Column& column : columns) {
    SCOPED_TRACE(column.what);
    for (int round = 0; round < kRounds; ++round) {
      std::latch start(2);
      std::atomic<int> answeredTrue{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          if (column.set(2 * round + t + 1)) answeredTrue.fetch_add(1);
        });
      }
      for (std::thread& thread : threads) thread.join();
      ASSERT_EQ(answeredTrue.load(), 2) << "round " << round;
      std::string cached;
      {
        ScopedLock users(&UserStoreOf(*database_).UserLock());
        cached = column.cached();
      }
      ASSERT_EQ(Row(column.rowExpression, 7), cached) << "round " << round;
    }
  }
}

// Rounds of a promotion of the user's pending server racing a read of the
// user's servers from the row: after each round the cache holds the pending
// server the row holds, whichever of the two came first.
TEST_F(SetterThreadsTest, AReadOfTheServersRacingAPromotionEndsWithTheRowInTheCache) {
  constexpr int kRounds = 60;
  Pager* pager = AddUser(7);
  PagerRecord* record = Record(pager);
  for (int round = 0; round < kRounds; ++round) {
    Sql("UPDATE UserConfig SET PendingServerConfigId = 1 WHERE Id = 7");
    record->SetServerConfigId(1);
    record->SetPendingServerConfigId(1);
    std::latch start(2);
    std::atomic<int> answeredTrue{0};
    std::thread promote([&] {
      start.arrive_and_wait();
      if (database_->PromotePendingServerConfigId(pager)) answeredTrue.fetch_add(1);
    });
    std::thread read([&] {
      start.arrive_and_wait();
      int server = 0;
      int pending = 0;
      if (database_->GetUserToServerStatus(pager, &server, &pending)) answeredTrue.fetch_add(1);
    });
    promote.join();
    read.join();
    ASSERT_EQ(answeredTrue.load(), 2) << "round " << round;
    ASSERT_EQ(Row("PendingServerConfigId", 7), std::to_string(record->GetPendingServerConfigId())) << "round " << round;
  }
}

// Threads setting columns of their own users while another thread closes
// the object: no setter touches a record Close removed, none waits for
// ever, a setter started after Close answers false where its answer
// depends on the cache, and each row ends with a value a setter sent, at
// least the last one answered true.
TEST_F(SetterThreadsTest, SettersRacingCloseEndWithoutTouchingTheClosedCache) {
  constexpr int kThreads = 4;
  constexpr int kCallsBeforeClose = 20;
  constexpr int kCallsAfterClose = 10;
  // Device objects that outlive Close (trashed ones are not deleted with
  // their records), as a caller that still holds them after Close has them.
  std::vector<std::unique_ptr<FakePager>> pagers;
  for (int t = 0; t < kThreads; ++t) {
    const int id = 10 + t;
    Sql("INSERT INTO UserConfig (Id, ServerConfigId) VALUES (" + std::to_string(id) + ", 1)");
    pagers.push_back(std::make_unique<FakePager>(nullptr, true));
    UserAccess::AddUser(UserStoreOf(*database_), pagers.back().get(), id);
  }

  std::atomic<bool> closed{false};
  std::atomic<int> callsBeforeClose{0};
  struct Outcome {
    int lastTrue = 0;
    int lastSent = 0;
    int trueAfterClose = 0;
  };
  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Pager* pager = pagers[static_cast<std::size_t>(t)].get();
      Outcome& outcome = outcomes[static_cast<std::size_t>(t)];
      int afterClose = 0;
      for (int n = 1; afterClose < kCallsAfterClose; ++n) {
        const bool startedClosed = closed.load();
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(n)};
        const bool answered = n % 2 == 0 ? database_->SetCalendarEnableState(pager, n)
                                         : database_->SetDataSourceId(pager, bytes, 1) &&
                                               database_->SetCalendarEnableState(pager, n);
        outcome.lastSent = n;
        if (answered) outcome.lastTrue = n;
        if (startedClosed) {
          ++afterClose;
          if (answered) ++outcome.trueAfterClose;
        } else {
          callsBeforeClose.fetch_add(1);
        }
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (callsBeforeClose.load() < kThreads * kCallsBeforeClose && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_GE(callsBeforeClose.load(), kThreads * kCallsBeforeClose);
  database_->Close();
  closed = true;
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(UserAccess::CachedUsers(UserStoreOf(*database_)), 0u);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    const Outcome& outcome = outcomes[static_cast<std::size_t>(t)];
    EXPECT_EQ(outcome.trueAfterClose, 0);
    const int row = std::stoi(Row("coalesce(CalendarEnableState, 0)", 10 + t));
    EXPECT_GE(row, outcome.lastTrue);
    EXPECT_LE(row, outcome.lastSent);
  }
}

}  // namespace
