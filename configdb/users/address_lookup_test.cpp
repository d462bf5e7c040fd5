// The address-book and PIN searches on PostgreSQL: which rows a typed text
// finds, in which order, and what each row's map holds.
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configdb/pm_database_for_tests.h"
#include "configdb/users/user_rows_for_tests.h"

namespace {

// Owns the maps a search appends.
struct Rows {
  // Holds the raw map pointers that GetAddressLookup and GetPINsLookup append, and takes ownership
  // of every one of them, whichever search added it.
  std::list<ADLMap*> maps;
  // Deletes each map once; a Rows made per case keeps one search's maps out of the next case's
  // list.
  ~Rows() {
    for (ADLMap* map : maps) delete map;
  }
  // The DisplayName of each row, in order.
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    for (const ADLMap* map : maps) {
      const auto name = map->find("DisplayName");
      // A map without a DisplayName key shows as "?", so a row missing that column makes the
      // comparison fail instead of being skipped.
      names.push_back(name == map->end() ? L"?" : name->second);
    }
    return names;
  }
  // Returns the first map whose DisplayName equals the text exactly, or null; callers assert
  // non-null before dereferencing.
  const ADLMap* Find(const std::wstring& displayName) const {
    for (const ADLMap* map : maps) {
      const auto name = map->find("DisplayName");
      if (name != map->end() && name->second == displayName) return map;
    }
    return nullptr;
  }
};

class AddressLookupTest : public UserRowsTest {
 protected:
  void SetUp() override {
    UserRowsTest::SetUp();
    // A skipped or failed base setup leaves no database to write to, so the rows are not inserted.
    if (IsSkipped() || HasFatalFailure()) return;
    // Six rows have a NULL ServerConfigId. The row 'Smith X' with ServerConfigId 1 matches "smith"
    // by its first name, yet it appears in no result below.
    Sql("DELETE FROM MbAddressLookup;"
        "INSERT INTO MbAddressLookup (ServerConfigId, UserName, Salutation, FirstName, LastName, DisplayName, "
        "WorkEmail, CompanyName, City) VALUES "
        "(NULL, 'jsmith', 'Mr', 'John', 'Smith', 'John Smith', 'john.smith@x.com', 'Acme', 'Bonn'),"
        "(NULL, 'smithj', '', 'Smith', 'John', 'Smith John', 'sj@x.com', 'Acme', NULL),"
        "(NULL, 'jas', NULL, 'Joan', 'Astor', 'John A. Smith', 'ja@x.com', 'Beta', NULL),"
        "(NULL, 'ann', NULL, 'Ann', 'Miller', 'Ann Miller', 'smithy@x.com', '', NULL),"
        "(NULL, 'zed', NULL, 'Zed', 'Zulu', 'Zed Zulu', 'z@x.com', 'Acme', NULL),"
        "(NULL, 'under', NULL, 'Jo_n', 'Q', 'Jo_n Q', 'q@x.com', 'Acme', NULL),"
        "(1, 'other', NULL, 'Smith', 'X', 'Smith X', 'x@x.com', 'Acme', NULL)");
  }
};

TEST_F(AddressLookupTest, FindsRowsByTheTypedWordsInTheAskedOrder) {
  struct Case {
    const wchar_t* search;
    const wchar_t* company;
    bool byFirstName;
    std::vector<std::wstring> names;
  };
  const std::wstring john = L"John Smith";
  const std::wstring smithJohn = L"Smith John";
  // The row whose first name is Joan matches "John Smith" only through its display name, which
  // starts with John and has Smith after a blank. Its last name Astor puts it first.
  const std::wstring joan = L"John A. Smith";
  const std::wstring ann = L"Ann Miller";
  // Found by "Jo_n" because the underscore stays a one-character wildcard, which also finds John
  // and Joan. Sorted by the last names Astor, John, Q and Smith.
  const std::wstring jo = L"Jo_n Q";
  const Case cases[] = {
      // One word: a prefix of the names, the work e-mail or the user name.
      {L"smith", nullptr, false, {smithJohn, ann, john}},
      {L"smith", nullptr, true, {ann, john, smithJohn}},
      {L"SMITH", nullptr, false, {smithJohn, ann, john}},
      {L" \t\nsmith\t", nullptr, false, {smithJohn, ann, john}},
      {L"zulu", nullptr, false, {L"Zed Zulu"}},
      {L"nobody", nullptr, false, {}},
      // Two words: first and last name either way round, or a display
      // name that starts with the first and has the second after a blank.
      {L"John Smith", nullptr, false, {joan, smithJohn, john}},
      {L"john  smith third", nullptr, false, {joan, smithJohn, john}},
      // The company, when given, exactly; the empty one too.
      {L"smith", L"Acme", false, {smithJohn, john}},
      {L"smith", L"", false, {ann}},
      {L"smith", L"acme corp", false, {}},
      // Typed wildcards stay wildcards.
      {L"Jo_n", nullptr, false, {joan, smithJohn, jo, john}},
      {L"%mith", nullptr, false, {joan, smithJohn, ann, john}},
  };
  for (const Case& c : cases) {
    // Each wide character is narrowed by truncation, which keeps these ASCII searches readable in
    // failure output.
    SCOPED_TRACE(std::string(c.search, c.search + std::wcslen(c.search)));
    Rows rows;
    ASSERT_TRUE(database_->GetAddressLookup(c.search, c.company, rows.maps, c.byFirstName));
    // "%mith" reaches John A. Smith too, since the leading % lets "mith" sit inside its display
    // name.
    EXPECT_EQ(rows.Names(), c.names);
  }
}

TEST_F(AddressLookupTest, ARowsMapHoldsItsNonEmptyColumnsAndCallsAppend) {
  Rows rows;
  // Company "Acme" narrows "smith" to the two Acme rows, which are then checked key by key.
  ASSERT_TRUE(database_->GetAddressLookup(L"smith", L"Acme", rows.maps, false));
  // UserName is not among the keys; every other column inserted for this row is non-empty and
  // present.
  const ADLMap full = {{"Salutation", L"Mr"},     {"DisplayName", L"John Smith"},
                       {"FirstName", L"John"},    {"LastName", L"Smith"},
                       {"WorkEmail", L"john.smith@x.com"}, {"CompanyName", L"Acme"},
                       {"City", L"Bonn"}};
  ASSERT_NE(rows.Find(L"John Smith"), nullptr);
  EXPECT_EQ(*rows.Find(L"John Smith"), full);
  ASSERT_NE(rows.Find(L"Smith John"), nullptr);
  // The empty Salutation '' leaves no key, just as the NULL ones do.
  EXPECT_EQ(rows.Find(L"Smith John")->count("Salutation"), 0u) << "an empty Salutation";

  // This second search appends after the two maps already held; it does not clear the list.
  ASSERT_TRUE(database_->GetAddressLookup(L"zed", nullptr, rows.maps, true));
  // The first two names keep their last-name order (John before Smith), and Zed Zulu follows.
  EXPECT_EQ(rows.Names(), (std::vector<std::wstring>{L"Smith John", L"John Smith", L"Zed Zulu"}));

  for (const wchar_t* blank : {L"", L" \t \n", static_cast<const wchar_t*>(nullptr)}) {
    LoggedLines log;
    EXPECT_FALSE(database_->GetAddressLookup(blank, nullptr, rows.maps, true));
    EXPECT_FALSE(database_->GetPINsLookup(blank, rows.maps));
    const std::vector<CapturedLine> lines = log.Stop();
    // Exactly one "Invalid Parameter" line per call, in call order.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, L"PMDatabaseSQLImp::GetAddressLookup - Invalid Parameter");
    EXPECT_EQ(lines[1].text, L"PMDatabaseSQLImp::GetPINsLookup - Invalid Parameter");
  }
  // The refused calls added nothing: the list still holds the three maps from the two searches.
  EXPECT_EQ(rows.maps.size(), 3u);
}

TEST_F(AddressLookupTest, PinSearchFindsTheServersUsersByDisplayName) {
  // Five users are on ServerConfigId 1 and Ann Other is on 2; Mike Ross has a NULL PIN.
  Sql("INSERT INTO UserConfig (Id, ServerConfigId, DisplayName, PIN) VALUES "
      "(1, 1, 'Joanne Miller', '2000ABCD'), (2, 1, 'Ann Smith', '100'), (3, 1, 'Mike Ross', NULL), "
      "(4, 1, 'Administrator', '5'), (5, 1, 'Bob Annex', '7'), (6, 2, 'Ann Other', '8')");
  // "ann" finds Ann Smith, Bob Annex and Joanne Miller but not Ann Other on ServerConfigId 2;
  // results come in display-name order. "ANN mi" adds Mike Ross through the second word at a
  // name's start, so a second word widens the result. Case is ignored, and a NULL PIN does not
  // exclude a user.
  const struct {
    const wchar_t* search;
    std::vector<std::wstring> names;
  } cases[] = {
      // The first word anywhere in the name, the second at its start.
      {L"ann", {L"Ann Smith", L"Bob Annex", L"Joanne Miller"}},
      {L"ANN mi", {L"Ann Smith", L"Bob Annex", L"Joanne Miller", L"Mike Ross"}},
      {L"admin", {L"Administrator"}},
      {L"ross", {L"Mike Ross"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.search, c.search + std::wcslen(c.search)));
    Rows rows;
    ASSERT_TRUE(database_->GetPINsLookup(c.search, rows.maps));
    EXPECT_EQ(rows.Names(), c.names);
  }

  Rows rows;
  ASSERT_TRUE(database_->GetPINsLookup(L"a", rows.maps));
  const ADLMap smith = {
      {"DisplayName", L"Ann Smith"}, {"PIN", L"100"}, {"FirstName", L"Ann"}, {"LastName", L" Smith"}};
  ASSERT_NE(rows.Find(L"Ann Smith"), nullptr);
  EXPECT_EQ(*rows.Find(L"Ann Smith"), smith);
  const ADLMap admin = {
      {"DisplayName", L"Administrator"}, {"PIN", L"5"}, {"FirstName", L" "}, {"LastName", L"Administrator"}};
  ASSERT_NE(rows.Find(L"Administrator"), nullptr);
  EXPECT_EQ(*rows.Find(L"Administrator"), admin);
}

}  // namespace
