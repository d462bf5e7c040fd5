/*
 * Table-driven tests of the two SQLSTATE classifiers. Each case feeds a raw state and checks every
 * field returned, so a change to an alias, a rule row or the connection-class test shows up as a
 * failing case named by its state.
 */
#include "platform/ado/sql_state.h"

#include <gtest/gtest.h>

namespace ado {
namespace {

// The rows pin the order of the rules: "42501" and "42P01" must match before the class-42
// catch-all, and "57014" must be aliased before the HRESULT rules see "HYT00".
TEST(ClassifySqlState, NormalisesMapsAndMarksConnectionErrors) {
  struct Case {
    const char* raw;
    const char* state;
    std::int32_t hr;
    bool connectionClass;
  };
  // Deadlocks keep kFail because no HRESULT row covers "40001"; of the retried states, only the
  // time-out has its own HRESULT.
  const Case cases[] = {
      {"57014", "HYT00", kTimeout, false},  // PostgreSQL statement time-out
      {"HYT00", "HYT00", kTimeout, false},
      {"40P01", "40001", kFail, false},  // PostgreSQL deadlock
      {"40001", "40001", kFail, false},
      {"57033", "57033", kFail, false},  // DB2 lock time-out: retried, not remapped
      {"42P01", "42P01", kNoTable, false},
      {"42S02", "42S02", kNoTable, false},
      {"S0002", "S0002", kNoTable, false},
      {"42501", "42501", kPermissionDenied, false},
      {"23505", "23505", kIntegrityViolation, false},
      {"23000", "23000", kIntegrityViolation, false},
      {"42601", "42601", kErrorsInCommand, false},
      {"42000", "42000", kErrorsInCommand, false},
      {"42703", "42703", kErrorsInCommand, false},  // missing column
      {"37000", "37000", kErrorsInCommand, false},
      {"08S01", "08S01", kFail, true},
      {"08001", "08001", kFail, true},
      {"57P01", "57P01", kFail, true},  // session terminated by the server
      {"HYT01", "HYT01", kFail, true},
      {"40003", "40003", kFail, true},
      {"HY000", "HY000", kFail, false},
      {"40p01", "40001", kFail, false},  // drivers' case does not matter
      {"", "", kFail, false},
  };
  for (const Case& c : cases) {
    // Names the failing row by its raw state.
    SCOPED_TRACE(c.raw);
    const SqlStateInfo info = ClassifySqlState(c.raw);
    EXPECT_EQ(info.state, c.state);
    EXPECT_EQ(info.hr, c.hr);
    EXPECT_EQ(info.connectionClass, c.connectionClass);
  }
}

// The rule compares states exactly, so only the three retried states in upper case and at full
// length pass.
TEST(ClassifyTransientState, RetriesTimeOutsDeadlocksAndLockTimeOutsOnly) {
  struct Case {
    const wchar_t* state;
    TransientState expected;
  };
  // Lower-case, short and overlong spellings check that no prefix or case folding is applied.
  const Case cases[] = {
      {L"HYT00", TransientState::kTimeout},
      {L"40001", TransientState::kDeadlock},
      {L"57033", TransientState::kDeadlock},  // DB2 lock time-out
      // Raw PostgreSQL states are normalised before they reach the rule.
      {L"57014", TransientState::kNone},
      {L"40P01", TransientState::kNone},
      {L"HYT01", TransientState::kNone},  // connection time-out: never retried
      {L"08S01", TransientState::kNone},
      {L"40003", TransientState::kNone},
      {L"42000", TransientState::kNone},
      {L"hyt00", TransientState::kNone},  // compared as it stands
      {L"HYT0", TransientState::kNone},
      {L"HYT000", TransientState::kNone},
      {L"4000", TransientState::kNone},
      {L"", TransientState::kNone},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE needs a printable message, and PrintToString renders the wide state for it.
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.state)));
    EXPECT_EQ(ClassifyTransientState(c.state), c.expected);
  }
}

}  // namespace
}  // namespace ado
