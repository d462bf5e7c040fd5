/*
 * Tests the sync store's calendar maintenance methods against rows inserted into the test schema,
 * and tests the pure prefix and pattern helpers on their own. Each database test inserts rows with
 * Sql, calls one method through database_, then reads the result back with Scalar. The checks also
 * show that rows of other users or other ids stay unchanged. MeetingLookupTest gives users 10, 11,
 * 12 and 20 their addresses before each test. Its cases pass identifiers holding quotes, wildcards
 * and SQL text to show that each matches only its own prefix.
 */
#include "configdb/sync/calendar_maintenance.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "configdb/sync/sync_rows_for_tests.h"

namespace {

// Converts each wide character to char, which is exact only for the ASCII text these tests use.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class CalendarMaintenanceTest : public SyncRowsTest {};

// Revision always becomes 0; DeliveryStatus 0 when it was 4, or 8 with the
// item not modified after its creation.
TEST_F(CalendarMaintenanceTest, TheDeliveryStatusIsResetOnlyWhereTheItemAllowsIt) {
  // User 10's refs 1 to 5 cover each branch of the reset. Ref 1 has status 4 and is reset whatever
  // its dates. Ref 2 has status 8 with equal dates and is reset. Ref 3 has status 8 modified
  // before creation and is reset. Ref 4 has status 8 modified later and is kept. Ref 5 has status
  // 5 and is kept. User 11's row shares ref 1 to prove the update is scoped to the user.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, VexRefId, Revision, DeliveryStatus, CreationDate, ModifyDate) VALUES "
      "(10, 1, 1, 4, '2024-01-02', '2024-01-03'), "
      "(10, 2, 1, 8, '2024-01-02', '2024-01-02'), "
      "(10, 3, 1, 8, '2024-01-02', '2024-01-01'), "
      "(10, 4, 1, 8, '2024-01-02', '2024-01-03'), "
      "(10, 5, 1, 5, '2024-01-02', '2024-01-01'), "
      "(11, 1, 1, 4, '2024-01-02', '2024-01-02')");
  struct Case {
    int ref;
    int status;
  };
  const Case cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 8}, {5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_TRUE(database_->UpdateMbCalendarSyncDeliveryStatus(10, c.ref, false));
    const std::wstring row = L" FROM MbCalendarSync WHERE UserConfigId = 10 AND VexRefId = " + std::to_wstring(c.ref);
    EXPECT_EQ(Scalar(L"SELECT DeliveryStatus" + row), c.status);
    EXPECT_EQ(Scalar(L"SELECT Revision" + row), 0);
  }
  // User 11's row keeps Revision 1 and DeliveryStatus 4, so 1 * 10 + 4 = 14.
  EXPECT_EQ(Scalar(L"SELECT Revision * 10 + DeliveryStatus FROM MbCalendarSync WHERE UserConfigId = 11"), 14);

  EXPECT_TRUE(database_->UpdateMbCalendarSyncDeliveryStatus(10, 4, true));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE VexRefId = 4"), 0);
  // Six rows were inserted and only user 10's ref 4 is gone, leaving 5.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync"), 5);
  EXPECT_TRUE(database_->UpdateMbCalendarSyncDeliveryStatus(10, 4, true)) << "no row to delete is no failure";
}

// VexRefId 0 is every row the device does not know yet: nothing is done.
TEST_F(CalendarMaintenanceTest, AnItemWithoutVexRefIdIsRefused) {
  Sql("INSERT INTO MbCalendarSync (UserConfigId, VexRefId, Revision, DeliveryStatus) VALUES (10, 0, 1, 4), "
      "(10, 0, 1, 4)");
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove);
    EXPECT_FALSE(database_->UpdateMbCalendarSyncDeliveryStatus(10, 0, remove));
    // Both rows of ref 0 keep Revision 1 and status 4 after each refused call.
    EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE Revision = 1 AND DeliveryStatus = 4"), 2);
  }
  // Nor does it name a row to look up: either of the two would do.
  int id = -1;
  EXPECT_FALSE(database_->GetCalendarIdFromUserIdAndVexRefId(10, 0, &id));
  EXPECT_EQ(id, -1);
}

TEST_F(CalendarMaintenanceTest, TheDatesRevisionsAndFetchRequestChangeTheirOwnRowsOnly) {
  Sql("INSERT INTO MbCalendarSync (UserConfigId, Revision, Sequence, CreationDate, ModifyDate) VALUES "
      "(10, 1, 5, '2024-01-01', '2024-03-04 05:06:07.125'), (10, 1, 5, '2024-01-01', '2024-01-01'), "
      "(11, 1, 5, '2024-01-01', '2024-02-02')");
  Sql("INSERT INTO MbParm (UserConfigId, UserStatus) VALUES (10, 1), (11, 8192), (20, 16)");

  EXPECT_TRUE(database_->SetMbCalendarSyncLMTime(1, 7, 8, 9));
  EXPECT_TRUE(database_->SetMbCalendarSyncLMTime(2, 0, 0, 0)) << "dates already equal";
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE CreationDate = ModifyDate"), 2);
  // The cast turns the PostgreSQL boolean into an int. The copy keeps the .125 fraction of
  // ModifyDate.
  EXPECT_EQ(Scalar(L"SELECT (CreationDate = '2024-03-04 05:06:07.125')::int FROM MbCalendarSync WHERE Id = 1"), 1);

  EXPECT_TRUE(database_->resetRevSeqNumsInDatabaseForCalEntries(10));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync WHERE Revision = 0 AND Sequence = 0"), 2);
  // User 11's row is untouched: 1 * 10 + 5 = 15.
  EXPECT_EQ(Scalar(L"SELECT Revision * 10 + Sequence FROM MbCalendarSync WHERE UserConfigId = 11"), 15);

  EXPECT_TRUE(database_->triggerCalendarGetAllItems(10));
  EXPECT_TRUE(database_->triggerCalendarGetAllItems(11));
  EXPECT_TRUE(database_->triggerCalendarGetAllItems(30)) << "no row to update is no failure";
  // 1 | 8192 = 8193. User 11 already had the bit and stays at 8192, and user 20 was not asked.
  EXPECT_EQ(Scalar(L"SELECT UserStatus FROM MbParm WHERE UserConfigId = 10"), 8193);
  EXPECT_EQ(Scalar(L"SELECT UserStatus FROM MbParm WHERE UserConfigId = 11"), 8192);
  EXPECT_EQ(Scalar(L"SELECT UserStatus FROM MbParm WHERE UserConfigId = 20"), 16);
}

TEST_F(CalendarMaintenanceTest, TheRowOfAVexRefIdIsTheUsersOwn) {
  Sql("INSERT INTO MbCalendarSync (UserConfigId, VexRefId) VALUES (11, 7), (10, 7)");
  int id = -1;
  EXPECT_TRUE(database_->GetCalendarIdFromUserIdAndVexRefId(10, 7, &id));
  // The test expects user 10's row, inserted second, to have Id 2. User 11's row with the same
  // VexRefId is not returned.
  EXPECT_EQ(id, 2);
  id = -1;
  EXPECT_FALSE(database_->GetCalendarIdFromUserIdAndVexRefId(10, 8, &id));
  EXPECT_FALSE(database_->GetCalendarIdFromUserIdAndVexRefId(20, 7, &id));
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(database_->GetCalendarIdFromUserIdAndVexRefId(10, 7, nullptr));
}

TEST(MeetingIdPrefix, EndsAfterTheFourthDotWithinTheLimit) {
  struct Case {
    std::wstring id;
    std::optional<std::wstring> prefix;
  };
  // 195 'a's and four dots make 199 characters. The fourth dot sits at index 198, the last index
  // the scan reaches. With a leading "b", that dot moves to index 199 and is never seen.
  const std::wstring longest = std::wstring(195, L'a') + L"....";
  const Case cases[] = {
      {L"a.b.c.d.e.f", L"a.b.c.d."},
      {L"a.b.c.d.", L"a.b.c.d."},
      {L"....", L"...."},
      {L"a.b.c.d", std::nullopt},
      {L"", std::nullopt},
      {L"%'.\"_.[x].;--.rest", L"%'.\"_.[x].;--."},
      {longest + L"tail", longest},
      {L"b" + longest, std::nullopt},  // 200 characters: refused, not cut
  };
  // Each case is checked with both the wide and the narrow instantiation of the template.
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.id));
    EXPECT_EQ(MeetingIdPrefix(std::wstring_view(c.id)), c.prefix);
    const std::string narrow = Narrow(c.id);
    const auto narrowPrefix = MeetingIdPrefix(std::string_view(narrow));
    EXPECT_EQ(narrowPrefix.has_value(), c.prefix.has_value());
    if (narrowPrefix && c.prefix) {
      EXPECT_EQ(*narrowPrefix, Narrow(*c.prefix));
    }
  }
}

TEST(MeetingIdPattern, EscapesTheWildcardsAndTheEscapeCharacter) {
  EXPECT_EQ(MeetingIdPattern(L"a.b.c.d."), L"a.b.c.d.%");
  // '!' itself is doubled and '[' escaped, so "!']." becomes "!!'].".
  EXPECT_EQ(MeetingIdPattern(L"%._.[x].!']."), L"!%.!_.![x].!!'].%");
}

// Copies of meetings held by users 10, 11 (S1) and 20 (S2); 10 and 20
// share an address.
class MeetingLookupTest : public SyncRowsTest {
 protected:
  void SetUp() override {
    SyncRowsTest::SetUp();
    // Nothing is run on a connection the base setup skipped or failed to open.
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("UPDATE UserConfig SET MailboxSMTPAddr = CASE Id WHEN 11 THEN 'b@x' ELSE 'a@x' END WHERE Id IN (10, 11, 20)");
    // User 12 is added if it is missing, then left without an address.
    Sql("INSERT INTO UserConfig (Id, ServerConfigId) VALUES (12, 1) ON CONFLICT DO NOTHING");
    Sql("UPDATE UserConfig SET MailboxSMTPAddr = NULL WHERE Id = 12");
  }

  std::map<std::wstring, std::int32_t> Attendees(const wchar_t* id, bool pseudo, bool expected = true) {
    // The map starts with a stale entry, so every check also proves the method clears it.
    std::map<std::wstring, std::int32_t> found = {{L"stale", 9}};
    EXPECT_EQ(database_->GetMeetingAttendees(id, pseudo, found), expected);
    return found;
  }
};

TEST_F(MeetingLookupTest, TheAttendeesAreEveryCopyOfTheMeetingOnAnyServer) {
  Sql("INSERT INTO MbCalendarSync (UserConfigId, PseudoRefId, MessageUID, MeetingStatus) VALUES "
      "(10, 'm.1.2.3.a', 'u.1.2.3.a', 3), (11, 'm.1.2.3.b', 'u.1.2.3.b', 2), (20, 'm.1.2.3.c', 'x', 3), "
      "(12, 'm.1.2.3.d', 'x', 4), (10, 'm.1.2.4.a', 'x', 5)");
  using Map = std::map<std::wstring, std::int32_t>;
  // Users 10 and 20 share a@x: one entry. User 12 has no address.
  EXPECT_EQ(Attendees(L"m.1.2.3.whatever", true), (Map{{L"a@x", 3}, {L"b@x", 2}}));
  // The identifier here is exactly its own four-dot prefix, matched against MessageUID.
  EXPECT_EQ(Attendees(L"u.1.2.3.", false), (Map{{L"a@x", 3}, {L"b@x", 2}}));
  EXPECT_EQ(Attendees(L"m.1.2.3", true, false), Map{}) << "three dots: no look-up, the map emptied";
  // No MessageUID begins with "m.1.2.3.", so the look-up runs and returns true with nothing found.
  EXPECT_EQ(Attendees(L"m.1.2.3.q", false), Map{});
}

// An identifier from an outsider's mail matches the rows that begin with
// its own prefix, character for character, whatever it holds.
TEST_F(MeetingLookupTest, AnIdentifierWithQuotesOrWildcardsMatchesItselfAlone) {
  struct Case {
    const wchar_t* id;
    const wchar_t* stored;  // the PseudoRefId of user 11's copy
  };
  const Case cases[] = {
      {L"%.%.%.%.", L"%.%.%.%.x"},
      {L"_._._._.", L"_._._._.x"},
      {L"[a].[b-z].c.d.", L"[a].[b-z].c.d.x"},
      {L"!%.a.b.c.", L"!%.a.b.c.x"},
      {L"!!.a.b.c.", L"!!.a.b.c.x"},
      {L"x'.y.z.w.", L"x'.y.z.w.x"},
      {L"' OR '1'='1.a.b.c.", L"' OR '1'='1.a.b.c.x"},
      {L"a'; DELETE FROM MbCalendarSync; --.b.c.d.", L"a'; DELETE FROM MbCalendarSync; --.b.c.d.x"},
      {L"a.b.c.d.' UNION SELECT 1, 'x', MailboxSMTPAddr, 0 FROM UserConfig --", L"a.b.c.d.z"},
  };
  // User 10 holds a copy of an unrelated meeting that any of the patterns,
  // taken as written, would match.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, PseudoRefId, MeetingStatus) VALUES "
      "(10, 'a.b.c.d.other', 1), (10, 'ab.bc.cd.de.', 1), (10, 'a.b.c.d.', 1), (10, '!.a.b.c.z', 1)");
  // Each case replaces user 11's copy, so only one stored row is under test at a time.
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.id));
    Sql("DELETE FROM MbCalendarSync WHERE UserConfigId = 11");
    // The stored text is placed inline with its single quotes doubled, so it lands in the row
    // exactly as written.
    Sql("INSERT INTO MbCalendarSync (UserConfigId, PseudoRefId, MeetingStatus) VALUES (11, '" +
        [&] {
          std::string quoted;
          for (char ch : Narrow(c.stored)) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
          return quoted;
        }() +
        "', 7)");
    const auto found = Attendees(c.id, true);
    // Only the last identifier has the prefix "a.b.c.d.". That prefix matches user 10's
    // "a.b.c.d.other" and "a.b.c.d." rows, which merge into one a@x entry with status 1. The rest
    // of that identifier is never used.
    if (std::wstring(c.id).rfind(L"a.b.c.d.", 0) == 0) {
      EXPECT_EQ(found, (std::map<std::wstring, std::int32_t>{{L"a@x", 1}, {L"b@x", 7}}));
    } else {
      EXPECT_EQ(found, (std::map<std::wstring, std::int32_t>{{L"b@x", 7}}));
    }
    // The four rows of user 10 plus user 11's one copy add up to 5, so no statement text in an
    // identifier ran.
    EXPECT_EQ(Scalar(L"SELECT count(*) FROM MbCalendarSync"), 5);
  }
}

TEST_F(MeetingLookupTest, APrefixLongerThanTheLimitIsRefusedNotCut) {
  // The fourth dot lies at index 203, past the 199-character scan, so the identifier has no
  // prefix.
  const std::wstring id = std::wstring(200, L'a') + L"....";
  // A row of 199 'a's would match if the prefix were cut to the limit. Its absence from the
  // results shows the identifier is refused instead.
  Sql("INSERT INTO MbCalendarSync (UserConfigId, PseudoRefId) VALUES (10, '" + std::string(199, 'a') + "')");
  std::map<std::wstring, std::int32_t> found;
  EXPECT_FALSE(database_->GetMeetingAttendees(id.c_str(), true, found));
  EXPECT_TRUE(found.empty());
  int row = -1;
  int ref = -1;
  EXPECT_FALSE(database_->GetOriginatingMeetingId(Narrow(id).c_str(), true, 10, &row, &ref));
  EXPECT_EQ(row, -1);
}

// Rows of user 10 by Id: 1 <- 2 <- 3 (a chain), 4 (alone), 5 <- 6 <- 5 (a
// cycle), 7 -> 99 (a missing parent), 8 -> 9 of user 11.
TEST_F(MeetingLookupTest, TheOriginatingRowIsFoundUpTheUsersParentChain) {
  Sql("INSERT INTO MbCalendarSync (Id, UserConfigId, VexRefId, ParentRefID, PseudoRefId, MessageUID) VALUES "
      "(1, 10, 101, 0, 'top', 'top'), (2, 10, 102, 1, 'mid', 'mid'), (3, 10, 103, 2, 'c.h.a.i.n', 'u.c.h.a.i'), "
      "(4, 10, 104, 0, 'a.l.o.n.e', 'u.a.l.o.n'), (5, 10, 105, 6, 'c.y.c.l.e', 'u.c.y.c.l'), "
      "(6, 10, 106, 5, 'x', 'x'), (7, 10, 107, 99, 'o.r.p.h.a', 'u.o.r.p.h'), "
      "(8, 10, 108, 9, 'c.r.o.s.s', 'u.c.r.o.s'), (9, 11, 109, 0, 'y', 'y'), "
      "(10, 10, 110, 0, 'c.h.a.i.n', 'z'), (11, 11, 111, 0, 'c.h.a.i.n', 'z')");
  struct Case {
    const char* id;
    bool pseudo;
    int user;
    bool found;
    int row;
    int ref;
  };
  // A failed walk leaves the outputs at the last row it read.
  const Case cases[] = {
      {"c.h.a.i.n", true, 10, true, 1, 101},   // Ids 3 and 10 match: the lowest, walked up to 1
      {"u.c.h.a.i", false, 10, true, 1, 101},  //
      {"a.l.o.n.e", true, 10, true, 4, 104},   // no parent: the row itself
      {"c.h.a.i.n", true, 11, true, 11, 111},  // user 11's own copy
      {"c.y.c.l.e", true, 10, false, 6, 106},  // 5 -> 6 -> 5 ends
      {"o.r.p.h.a", true, 10, false, 7, 107},  // parent 99 is not there
      {"c.r.o.s.s", true, 10, false, 8, 108},  // parent 9 belongs to user 11
      {"_.h.a.i.n", true, 10, false, -1, -1},  // "_" is no wildcard
      {"c.h.a", true, 10, false, -1, -1},      // three dots: no look-up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    int row = -1;
    int ref = -1;
    // ".tail" supplies the text after the prefix. "c.h.a" + ".tail" still has only three dots. In
    // the cycle case, row 5 leads to row 6, whose parent 5 is already walked, so the outputs stay
    // at 6 and 106.
    EXPECT_EQ(database_->GetOriginatingMeetingId((std::string(c.id) + ".tail").c_str(), c.pseudo, c.user, &row, &ref),
              c.found);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(ref, c.ref);
  }
}

TEST_F(MeetingLookupTest, TheParentWalkReadsAtMostItsStepLimit) {
  // A chain of kMaxMeetingSteps rows ends at its top; one row more is too long.
  for (int length : {kMaxMeetingSteps, kMaxMeetingSteps + 1}) {
    SCOPED_TRACE(length);
    Sql("DELETE FROM MbCalendarSync");
    // Rows 1 to length each get parent i - 1, with row 1 having parent 0. Only the last row
    // matches the pattern, so the walk starts at the bottom and reads exactly length rows.
    Sql("INSERT INTO MbCalendarSync (Id, UserConfigId, VexRefId, ParentRefID, PseudoRefId) SELECT i, 10, 1000 + i, "
        "i - 1, CASE WHEN i = " +
        std::to_string(length) + " THEN 'l.o.n.g.' ELSE 'x' END FROM generate_series(1, " + std::to_string(length) +
        ") AS i");
    int row = -1;
    int ref = -1;
    const bool found = database_->GetOriginatingMeetingId("l.o.n.g.", true, 10, &row, &ref);
    EXPECT_EQ(found, length == kMaxMeetingSteps);
    if (found) {
      // The top of the chain is row 1, whose VexRefId is 1000 + 1.
      EXPECT_EQ(ref, 1001);
    }
  }
}

}  // namespace
