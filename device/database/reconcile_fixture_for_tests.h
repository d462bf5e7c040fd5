// The fixture of the tests of a device object reconciled with a real user
// row: user 7 of server S1 (both key algorithms enabled) on the PostgreSQL
// fixture of configdb/users/user_rows_for_tests.h, with the statements it
// sends tapped (configdb/users/statement_tap_for_tests.h), and alice's stand-in
// mailbox (device/mailbox_fixture_for_tests.h).
//
//   class MyTest : public morvale::testing::ReconcileTest {};
//   TEST_F(MyTest, X) {
//     PagerImp* pager = OpenUser("SMIMEEnabled", "1");
//     Record(pager)->SetSMIMEEnabled(1);
//     pager->SyncWithDatabase(false);
//     EXPECT_EQ(Column("SMIMEEnabled"), "1");
//   }
//
// The fixture's helpers on the test's thread; the device object from any.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "configdb/users/statement_tap_for_tests.h"
#include "device/mailbox_fixture_for_tests.h"
#include "device/pager_imp.h"

namespace morvale::testing {

// The mailbox side of a test whose fixture is the database's: alice's
// store on a logged-on session.
class MailboxSide : public DeviceMailboxTest {
 public:
  void Start() { SetUp(); }
  void Stop() { TearDown(); }
  IMsgStore* Store() { return store_; }
  void TestBody() override {}
};

inline constexpr int kUser = 7;

class ReconcileTest : public TappedUserRowsTest {
 protected:
  void SetUp() override {
    TappedUserRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Both key algorithms enabled.
    Sql("UPDATE ServerConfig SET EnabledEncryptionAlgs = 3 WHERE Id = 1");
    database_ = NewDatabase();
    ASSERT_TRUE(OpenServer(*database_, "S1"));
    mailbox_.Start();
    ASSERT_FALSE(HasFatalFailure());
    mailboxStarted_ = true;
  }
  void TearDown() override {
    database_.reset();
    if (mailboxStarted_) mailbox_.Stop();
    TappedUserRowsTest::TearDown();
  }

  // User 7 with the given columns, its device object opened on a new
  // configuration message without a reconciliation.
  PagerImp* OpenUser(const std::string& columns = "", const std::string& values = "") {
    Pager* pager = AddUser(kUser, columns, values);
    PagerImp* imp = pager->GetPagerImp();
    EXPECT_EQ(imp->Open(mailbox_.Store(), true, true), Pager::kOpened);
    return imp;
  }

  // A device object without a database opened on the saved message.
  std::unique_ptr<PagerImp> Reader() {
    auto reader = std::make_unique<PagerImp>(nullptr);
    EXPECT_EQ(reader->Open(mailbox_.Store(), false, true), Pager::kOpened);
    return reader;
  }

  static std::string Column(const char* column) {
    return Text(std::string("SELECT ") + column + " FROM UserConfig WHERE Id = " + std::to_string(kUser));
  }
  // Makes the database's saves of the user fail (its row under another
  // server) or succeed again.
  static void BreakSaves(bool broken) {
    Sql("UPDATE UserConfig SET ServerConfigId = " + std::string(broken ? "2" : "1") + " WHERE Id = " + std::to_string(kUser));
  }

  MailboxSide mailbox_;
  bool mailboxStarted_ = false;
};

}  // namespace morvale::testing
