// A device object's queued settings and its reconciliations from two
// threads at once, against a real user row.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "device/database/reconcile_fixture_for_tests.h"

namespace {

using PagerReconcileThreadsTest = morvale::testing::ReconcileTest;

// Every setting queued while reloads reconcile reaches the row, the last
// one last, and nothing stays queued.
TEST_F(PagerReconcileThreadsTest, SettingsQueuedDuringReloadsAllReachTheRow) {
  PagerImp* pager = OpenUser();
  pager->SyncWithDatabase(false);
  constexpr int kSettings = 60;
  std::thread setter([pager] {
    for (int i = 1; i <= kSettings; ++i) {
      pager->SetRichContentTrainingFileId(i);
      pager->SetRichContentEnabled(i % 2 == 0);
    }
  });
  std::thread reloader([pager] {
    for (int i = 0; i < kSettings / 4; ++i) EXPECT_TRUE(pager->Reload());
  });
  setter.join();
  reloader.join();
  pager->SyncWithDatabase(false);
  EXPECT_TRUE(pager->GetPendingItems().empty());
  EXPECT_EQ(Column("RichContentTrainingFileId"), std::to_string(kSettings));
  EXPECT_EQ(Column("RichContentEnabled"), "1");
  EXPECT_EQ(Record(pager)->GetRichContentEnabled(), 1);
  bool enabled = false;
  EXPECT_TRUE(pager->GetRichContentEnabled(&enabled) && enabled);
}

// The host reads and clears the key-date mark on its thread while reloads
// on another find a newer mailbox key date each time and mark it; the two
// share no lock, so the mark itself must be safe to share.
TEST_F(PagerReconcileThreadsTest, TheKeyDateMarkIsClearedWhileReloadsSetIt) {
  PagerImp* pager = OpenUser();
  pager->SyncWithDatabase(false);
  constexpr int kReloads = 20;
  std::atomic<bool> done{false};
  std::thread reloader([pager, &done] {
    for (int i = 1; i <= kReloads; ++i) {
      EXPECT_TRUE(pager->SetHandheldConfig600B(1000 + i));
      EXPECT_TRUE(pager->Reload());
    }
    done.store(true);
  });
  int marked = 0;
  while (!done.load()) {
    if (pager->IsKeyDateChanged()) {
      ++marked;
      pager->SetKeyDateChanged(false);
    }
    std::this_thread::yield();
  }
  reloader.join();
  if (pager->IsKeyDateChanged()) ++marked;
  EXPECT_GT(marked, 0);
  EXPECT_NE(Column("KeyDate"), "NULL");
}

// Reloads take the user's id from the database into the object each time
// while another thread's database reads of the user read it.
TEST_F(PagerReconcileThreadsTest, TheUserIdIsReadWhileReloadsSetIt) {
  PagerImp* pager = OpenUser();
  pager->SyncWithDatabase(false);
  constexpr int kReloads = 20;
  std::atomic<bool> done{false};
  std::thread reloader([pager, &done] {
    for (int i = 0; i < kReloads; ++i) EXPECT_TRUE(pager->Reload());
    done.store(true);
  });
  while (!done.load()) {
    std::int64_t time = 0;
    pager->GetOwner()->GetActivationTime(pager, &time);
    EXPECT_EQ(pager->GetUserId(), morvale::testing::kUser);
  }
  reloader.join();
}

}  // namespace
