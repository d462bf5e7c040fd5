/*
 * Checks the VARIANT conversion, copy and clear functions and the _variant_t wrapper with gtest
 * cases. The large table test feeds each Conversion row through VariantChangeType into a fresh
 * _variant_t. On S_OK it compares the result with the expected value; on any other code it
 * requires the result to stay VT_EMPTY. Smaller tests cover the boolean-word flag, text parsing
 * across locales, in-place conversion, by-reference sources, deep copies, locked arrays,
 * constructor tags, throwing extractors and Attach/Detach ownership. Decimal, Null, Date and
 * Currency build values the constructors do not give directly, and Describe renders values for
 * failure messages.
 */
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/com/com_error.h"
#include "platform/com/safearray.h"

namespace {

// Builds a DECIMAL from its 96-bit integer, split into the low 64 and high 32 bits, with scale as
// the count of decimal places. The value is (high·2^64 + low) / 10^scale, so Decimal(12345, 0, 2,
// true) is -123.45. The d{} initialiser zeroes every field not set below.
_variant_t Decimal(ULONGLONG low, ULONG high, BYTE scale, bool negative) {
  DECIMAL d{};
  d.Lo64 = low;
  d.Hi32 = high;
  d.scale = scale;
  d.sign = negative ? DECIMAL_NEG : 0;
  return _variant_t(d);
}

// Sets the tag directly on a default-constructed, empty value; a VT_NULL variant carries no
// payload, so nothing is lost by overwriting the tag.
_variant_t Null() {
  _variant_t v;
  v.vt = VT_NULL;
  return v;
}

// A DATE is a count of days held in a double, and the two-argument constructor tags it VT_DATE
// instead of VT_R8. Per the table below, 45000 reads back as 2023-03-15 and the fraction .5 as
// noon.
_variant_t Date(double days) { return _variant_t(days, VT_DATE); }

// CY is a 64-bit integer scaled by 10000, so Currency(15000) is 1.5 and Currency(30000) is 3, as
// the CY rows expect.
_variant_t Currency(LONGLONG units) {
  CY cy;
  cy.int64 = units;
  return _variant_t(cy);
}

// Text values are quoted as they are. Other types show their tag number, plus their text when
// VariantChangeType can turn them into a BSTR. The true argument makes _bstr_t copy the string, so
// the variants keep ownership of theirs.
std::string Describe(const VARIANT& v) {
  _variant_t text;
  if (v.vt == VT_BSTR) return "\"" + std::string(_bstr_t(v.bstrVal, true)) + "\"";
  // A value that does not convert to text, such as NULL or ERROR, falls through to the tag number
  // alone.
  if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR))) {
    return "vt " + std::to_string(v.vt) + " " + std::string(_bstr_t(text.bstrVal, true));
  }
  return "vt " + std::to_string(v.vt);
}

// One table row: source is converted to target, and the call must return hr. expected is compared
// only on success, because a failing row must leave the destination empty.
struct Conversion {
  const char* name;
  _variant_t source;
  VARTYPE target;
  HRESULT hr;
  _variant_t expected;  // checked when hr is S_OK
};

TEST(VariantChangeType, ConvertsBetweenTheTypesOfFieldValues) {
  // These extremes drive the 64-bit overflow rows: I8 min has no UI8 form and UI8 max has no I8
  // form.
  const LONGLONG i64min = std::numeric_limits<LONGLONG>::min();
  const ULONGLONG u64max = std::numeric_limits<ULONGLONG>::max();
  // Rows are grouped by kind of source. Ties round to the even neighbour whatever the source type:
  // 2.5→2, 3.5→4, -2.5→-2 for doubles, and 12.5→12, 13.5→14 for DECIMAL. Values that do not fit
  // the target give DISP_E_OVERFLOW. Unreadable text, NULL and unconvertible types give
  // DISP_E_TYPEMISMATCH. Malformed target tags give DISP_E_BADVARTYPE.
  const std::vector<Conversion> cases = {
      // Integers between widths.
      {"I4 32767 to I2", _variant_t(32767), VT_I2, S_OK, _variant_t(std::int16_t{32767})},
      {"I4 32768 to I2", _variant_t(32768), VT_I2, DISP_E_OVERFLOW, {}},
      {"I4 -32769 to I2", _variant_t(-32769), VT_I2, DISP_E_OVERFLOW, {}},
      {"I4 255 to UI1", _variant_t(255), VT_UI1, S_OK, _variant_t(BYTE{255})},
      {"I4 256 to UI1", _variant_t(256), VT_UI1, DISP_E_OVERFLOW, {}},
      {"I4 -1 to UI4", _variant_t(-1), VT_UI4, DISP_E_OVERFLOW, {}},
      {"I8 2^31 to I4", _variant_t(LONGLONG{1} << 31), VT_I4, DISP_E_OVERFLOW, {}},
      {"I8 -2^31 to I4", _variant_t(-(LONGLONG{1} << 31)), VT_I4, S_OK,
       _variant_t(std::numeric_limits<INT>::min())},
      {"UI8 max to I8", _variant_t(u64max), VT_I8, DISP_E_OVERFLOW, {}},
      {"I8 min to UI8", _variant_t(i64min), VT_UI8, DISP_E_OVERFLOW, {}},
      {"I4 to I8", _variant_t(-5), VT_I8, S_OK, _variant_t(LONGLONG{-5})},
      {"UI1 to I4", _variant_t(BYTE{200}), VT_I4, S_OK, _variant_t(200)},
      {"I1 -3 to I2", _variant_t('\xFD'), VT_I2, S_OK, _variant_t(std::int16_t{-3})},
      // Reals to integers round half to even.
      {"R8 2.5 to I4", _variant_t(2.5), VT_I4, S_OK, _variant_t(2)},
      {"R8 3.5 to I4", _variant_t(3.5), VT_I4, S_OK, _variant_t(4)},
      {"R8 -2.5 to I4", _variant_t(-2.5), VT_I4, S_OK, _variant_t(-2)},
      {"R8 2.4999 to I4", _variant_t(2.4999), VT_I4, S_OK, _variant_t(2)},
      {"R8 1e10 to I4", _variant_t(1e10), VT_I4, DISP_E_OVERFLOW, {}},
      {"R8 NaN to I4", _variant_t(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
      {"R8 1e39 to R4", _variant_t(1e39), VT_R4, DISP_E_OVERFLOW, {}},
      {"R4 to R8", _variant_t(0.5f), VT_R8, S_OK, _variant_t(0.5)},
      // DECIMAL with scale and sign.
      {"DECIMAL -123.45 to I4", Decimal(12345, 0, 2, true), VT_I4, S_OK, _variant_t(-123)},
      {"DECIMAL 12.5 to I4", Decimal(125, 0, 1, false), VT_I4, S_OK, _variant_t(12)},
      {"DECIMAL 13.5 to I4", Decimal(135, 0, 1, false), VT_I4, S_OK, _variant_t(14)},
      {"DECIMAL 2^64 to I8", Decimal(0, 1, 0, false), VT_I8, DISP_E_OVERFLOW, {}},
      {"DECIMAL 2^64-1 to UI8", Decimal(u64max, 0, 0, false), VT_UI8, S_OK, _variant_t(u64max)},
      {"DECIMAL identity to I8", Decimal(9007199254740993ull, 0, 0, false), VT_I8, S_OK,
       _variant_t(LONGLONG{9007199254740993})},
      {"DECIMAL -123.45 to R8", Decimal(12345, 0, 2, true), VT_R8, S_OK, _variant_t(-123.45)},
      {"DECIMAL -123.45 to BSTR", Decimal(12345, 0, 2, true), VT_BSTR, S_OK,
       _variant_t(L"-123.45")},
      {"DECIMAL 1.50 to BSTR", Decimal(150, 0, 2, false), VT_BSTR, S_OK, _variant_t(L"1.5")},
      {"DECIMAL 0.005 to BSTR", Decimal(5, 0, 3, false), VT_BSTR, S_OK, _variant_t(L"0.005")},
      {"DECIMAL -0 to BSTR", Decimal(0, 0, 2, true), VT_BSTR, S_OK, _variant_t(L"0")},
      {"DECIMAL 2^95 to BSTR", Decimal(0, 0x80000000u, 0, false), VT_BSTR, S_OK,
       _variant_t(L"39614081257132168796771975168")},
      {"DECIMAL scale 29", Decimal(1, 0, 29, false), VT_I4, E_INVALIDARG, {}},
      {"I4 -7 to DECIMAL", _variant_t(-7), VT_DECIMAL, S_OK, Decimal(7, 0, 0, true)},
      {"R8 1.25 to DECIMAL", _variant_t(1.25), VT_DECIMAL, S_OK, Decimal(125, 0, 2, false)},
      {"BSTR 12.34 to DECIMAL", _variant_t(L"12.34"), VT_DECIMAL, S_OK,
       Decimal(1234, 0, 2, false)},
      {"R8 1e30 to DECIMAL", _variant_t(1e30), VT_DECIMAL, DISP_E_OVERFLOW, {}},
      // A float gives the 7 digits of its text form, a double 15.
      {"R4 0.1 to DECIMAL", _variant_t(0.1f), VT_DECIMAL, S_OK, Decimal(1, 0, 1, false)},
      {"R4 3.141593 to DECIMAL", _variant_t(3.14159274f), VT_DECIMAL, S_OK,
       Decimal(3141593, 0, 6, false)},
      {"R8 0.1 to DECIMAL", _variant_t(0.1), VT_DECIMAL, S_OK, Decimal(1, 0, 1, false)},
      // Text to numbers and booleans.
      {"BSTR 42 to I4", _variant_t(L"42"), VT_I4, S_OK, _variant_t(42)},
      {"BSTR blanks -17 to I4", _variant_t(L" -17 "), VT_I4, S_OK, _variant_t(-17)},
      {"BSTR 2.5 to I4", _variant_t(L"2.5"), VT_I4, S_OK, _variant_t(2)},
      {"BSTR 1e3 to I4", _variant_t(L"1e3"), VT_I4, S_OK, _variant_t(1000)},
      {"BSTR 99999999999 to I4", _variant_t(L"99999999999"), VT_I4, DISP_E_OVERFLOW, {}},
      {"BSTR 1e400 to R8", _variant_t(L"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {"BSTR 1e-400 to R8", _variant_t(L"1e-400"), VT_R8, S_OK, _variant_t(0.0)},
      {"BSTR 0.1 to R8", _variant_t(L"0.1"), VT_R8, S_OK, _variant_t(0.1)},
      // Beyond 28 decimal places: every digit a double holds, though a
      // DECIMAL keeps only 28 places.
      {"BSTR 1E-40 to R8", _variant_t(L"1E-40"), VT_R8, S_OK, _variant_t(1e-40)},
      {"BSTR -1.234567E-25 to R8", _variant_t(L"-1.234567E-25"), VT_R8, S_OK, _variant_t(-1.234567e-25)},
      {"BSTR 1.5E-29 to R4", _variant_t(L"1.5E-29"), VT_R4, S_OK, _variant_t(1.5e-29f)},
      {"BSTR 29 places to DECIMAL", _variant_t(L"0.12345678901234567890123456789"), VT_DECIMAL, S_OK,
       Decimal(0x6d797a91be38f34full, 0x3fd35eb, 28, false)},
      {"BSTR 1E-40 to DECIMAL", _variant_t(L"1E-40"), VT_DECIMAL, S_OK, Decimal(0, 0, 28, false)},
      {"BSTR 1E-61 to DECIMAL", _variant_t(L"1E-61"), VT_DECIMAL, S_OK, Decimal(0, 0, 28, false)},
      {"BSTR 1E-300 to DECIMAL", _variant_t(L"1E-300"), VT_DECIMAL, S_OK, Decimal(0, 0, 28, false)},
      {"R8 1e-300 to DECIMAL", _variant_t(1e-300), VT_DECIMAL, S_OK, Decimal(0, 0, 28, false)},
      // 29 digits past 2^96 - 1 keep the places that fit, rounded.
      {"BSTR 9.99...9 (28 places) to DECIMAL", _variant_t(L"9.9999999999999999999999999999"),
       VT_DECIMAL, S_OK, Decimal(0x3e25026110000000ull, 0x204fce5e, 27, false)},
      {"BSTR 2^96 - 1 to DECIMAL", _variant_t(L"79228162514264337593543950335"), VT_DECIMAL, S_OK,
       Decimal(~0ull, 0xFFFFFFFFu, 0, false)},
      {"BSTR 2^96 - 0.5 to DECIMAL", _variant_t(L"79228162514264337593543950335.5"), VT_DECIMAL,
       DISP_E_OVERFLOW, {}},
      {"BSTR 2^96 to DECIMAL", _variant_t(L"79228162514264337593543950336"), VT_DECIMAL,
       DISP_E_OVERFLOW, {}},
      // More digits than the arithmetic holds: the ones past it still round.
      {"BSTR 38 digits to DECIMAL", _variant_t(L"12345678901234567890.123456789012345678"),
       VT_DECIMAL, S_OK, Decimal(0x46bec9b16e398115ull, 0x27e41b32, 9, false)},
      {"BSTR 20 digits and 21 zero places to UI8",
       _variant_t(L"12345678901234567890.000000000000000000000"), VT_UI8, S_OK,
       _variant_t(ULONGLONG{12345678901234567890ull})},
      {"BSTR just above a half, 31 places, to I4",
       _variant_t(L"100000000.5000000000000000000000000000001"), VT_I4, S_OK,
       _variant_t(100000001)},
      // Past 28 places: what lies beyond still breaks a tie of a later rounding.
      {"BSTR 2.5 and a 1 in the 29th place to I4",
       _variant_t(L"2.50000000000000000000000000001"), VT_I4, S_OK, _variant_t(3)},
      {"BSTR 3.5 less a 1 in the 29th place to I4",
       _variant_t(L"3.49999999999999999999999999999"), VT_I4, S_OK, _variant_t(3)},
      {"BSTR 0.00005 and a 1 in the 30th place to CY",
       _variant_t(L"0.000050000000000000000000000001"), VT_CY, S_OK, Currency(1)},
      {"BSTR 45 digits to R8", _variant_t(L"123456789012345678901234567890123456789012345"), VT_R8,
       S_OK, _variant_t(123456789012345678901234567890123456789012345.0)},
      {"BSTR abc to I4", _variant_t(L"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"BSTR 12abc to I4", _variant_t(L"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"BSTR empty to I4", _variant_t(L""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"BSTR True to BOOL", _variant_t(L"True"), VT_BOOL, S_OK, _variant_t(true)},
      {"BSTR false to BOOL", _variant_t(L"false"), VT_BOOL, S_OK, _variant_t(false)},
      {"BSTR -1 to BOOL", _variant_t(L"-1"), VT_BOOL, S_OK, _variant_t(true)},
      {"BSTR 1E-40 to BOOL", _variant_t(L"1E-40"), VT_BOOL, S_OK, _variant_t(true)},
      {"BSTR yes to BOOL", _variant_t(L"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      // Booleans are -1 and 0.
      {"BOOL true to I4", _variant_t(true), VT_I4, S_OK, _variant_t(-1)},
      {"BOOL true to I2", _variant_t(true), VT_I2, S_OK, _variant_t(std::int16_t{-1})},
      {"BOOL false to I4", _variant_t(false), VT_I4, S_OK, _variant_t(0)},
      {"BOOL true to BSTR", _variant_t(true), VT_BSTR, S_OK, _variant_t(L"-1")},
      {"I4 5 to BOOL", _variant_t(5), VT_BOOL, S_OK, _variant_t(true)},
      {"R8 0.5 to BOOL", _variant_t(0.5), VT_BOOL, S_OK, _variant_t(true)},
      {"I2 -1 with VT_BOOL tag", _variant_t(std::int16_t{1}, VT_BOOL), VT_I4, S_OK,
       _variant_t(-1)},
      // Numbers to text.
      {"R8 1.5 to BSTR", _variant_t(1.5), VT_BSTR, S_OK, _variant_t(L"1.5")},
      {"R8 0.1 to BSTR", _variant_t(0.1), VT_BSTR, S_OK, _variant_t(L"0.1")},
      {"R8 1e20 to BSTR", _variant_t(1e20), VT_BSTR, S_OK, _variant_t(L"1E+20")},
      {"R4 0.1 to BSTR", _variant_t(0.1f), VT_BSTR, S_OK, _variant_t(L"0.1")},
      {"I8 min to BSTR", _variant_t(i64min), VT_BSTR, S_OK, _variant_t(L"-9223372036854775808")},
      {"UI8 max to BSTR", _variant_t(u64max), VT_BSTR, S_OK, _variant_t(L"18446744073709551615")},
      // EMPTY and NULL.
      {"EMPTY to I4", _variant_t(), VT_I4, S_OK, _variant_t(0)},
      {"EMPTY to BSTR", _variant_t(), VT_BSTR, S_OK, _variant_t(L"")},
      {"EMPTY to BOOL", _variant_t(), VT_BOOL, S_OK, _variant_t(false)},
      {"NULL to I4", Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"NULL to BSTR", Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"NULL to NULL", Null(), VT_NULL, S_OK, Null()},
      {"I4 to NULL", _variant_t(1), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      // Dates.
      {"DATE to BSTR", Date(45000.5), VT_BSTR, S_OK, _variant_t(L"2023-03-15 12:00:00")},
      {"DATE midnight to BSTR", Date(45000), VT_BSTR, S_OK, _variant_t(L"2023-03-15")},
      {"DATE 0 to BSTR", Date(0), VT_BSTR, S_OK, _variant_t(L"00:00:00")},
      {"DATE -1.25 to BSTR", Date(-1.25), VT_BSTR, S_OK, _variant_t(L"1899-12-29 06:00:00")},
      {"BSTR to DATE", _variant_t(L"2023-03-15 12:00:00"), VT_DATE, S_OK, Date(45000.5)},
      {"BSTR T form to DATE", _variant_t(L"2023-03-15T06:00"), VT_DATE, S_OK, Date(45000.25)},
      {"BSTR date to DATE", _variant_t(L"2023-03-15"), VT_DATE, S_OK, Date(45000)},
      {"BSTR time to DATE", _variant_t(L"12:00"), VT_DATE, S_OK, Date(0.5)},
      {"BSTR Feb 30 to DATE", _variant_t(L"2023-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"BSTR 25:00 to DATE", _variant_t(L"25:00"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"R8 3e6 to DATE", _variant_t(3e6), VT_DATE, DISP_E_OVERFLOW, {}},
      {"I4 to DATE", _variant_t(45000), VT_DATE, S_OK, Date(45000)},
      {"DATE to R8", Date(45000.5), VT_R8, S_OK, _variant_t(45000.5)},
      {"DATE to I4", Date(45000.5), VT_I4, S_OK, _variant_t(45000)},
      // Currency.
      {"CY 1.5 to I4", Currency(15000), VT_I4, S_OK, _variant_t(2)},
      {"CY 1.5 to BSTR", Currency(15000), VT_BSTR, S_OK, _variant_t(L"1.5")},
      {"I4 3 to CY", _variant_t(3), VT_CY, S_OK, Currency(30000)},
      {"R8 1e16 to CY", _variant_t(1e16), VT_CY, DISP_E_OVERFLOW, {}},
      // Types that do not convert.
      {"ERROR to I4", _variant_t(static_cast<INT>(E_FAIL), VT_ERROR), VT_I4,
       DISP_E_TYPEMISMATCH, {}},
      {"I4 to byte array", _variant_t(1), VT_ARRAY | VT_UI1, DISP_E_TYPEMISMATCH, {}},
      {"I4 to unknown type 15", _variant_t(1), 15, DISP_E_BADVARTYPE, {}},
      {"I4 to VT_BYREF", _variant_t(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, {}},
  };
  // Each row starts from a fresh, empty result, so a failing call can be checked to have stored
  // nothing.
  for (const Conversion& c : cases) {
    // The loop body is shared by every row, so SCOPED_TRACE labels each failure with the row's
    // name.
    SCOPED_TRACE(c.name);
    _variant_t result;
    EXPECT_EQ(VariantChangeType(&result, &c.source, 0, c.target), c.hr);
    if (c.hr == S_OK) {
      // Describe of both sides is streamed only when the comparison fails, showing the tag and
      // text of each.
      EXPECT_TRUE(result == c.expected) << Describe(result) << " wanted " << Describe(c.expected);
    } else {
      // A failed conversion must leave the fresh destination VT_EMPTY, not partly written.
      EXPECT_EQ(result.vt, VT_EMPTY);
    }
  }
}

TEST(VariantChangeType, WritesBooleanWordsWhenAsked) {
  _variant_t result;
  const _variant_t yes(true);
  // VARIANT_ALPHABOOL switches boolean-to-text output from the numeric -1 (see the BOOL true to
  // BSTR row) to a word.
  ASSERT_EQ(VariantChangeType(&result, &yes, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_STREQ(result.bstrVal, L"True");
}

// Text is read the same way whatever the process's locale: only the ASCII
// blanks around a number or a date are dropped, also where the locale
// counts other characters (an em space, an ideographic space) as blanks.
TEST(VariantChangeType, ReadsTextAlikeInEveryLocale) {
  // Each text must give hr under every locale tried. The ASCII blanks (space, tab, CR, LF, VT, FF)
  // are accepted around a value, while U+2003 and U+3000 make it fail.
  struct Case {
    const wchar_t* text;
    VARTYPE target;
    HRESULT hr;
  };
  const Case cases[] = {
      {L" \t12\r\n", VT_I4, S_OK},
      {L"\v\f-1.5 ", VT_R8, S_OK},
      {L" true\t", VT_BOOL, S_OK},
      {L" 2024-02-29 ", VT_DATE, S_OK},
      {L"12\u2003", VT_I4, DISP_E_TYPEMISMATCH},
      {L"\u30001.5", VT_R8, DISP_E_TYPEMISMATCH},
      {L"\u2003true", VT_BOOL, DISP_E_TYPEMISMATCH},
      {L"2024-02-29\u3000", VT_DATE, DISP_E_TYPEMISMATCH},
  };
  // The current LC_CTYPE is saved as a std::string because later setlocale calls may overwrite the
  // string it returns. It is restored at the end so later tests run under the original locale.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    // A locale the system lacks is skipped rather than failed, so a host without C.UTF-8 checks
    // only C.
    if (std::setlocale(LC_CTYPE, locale) == nullptr) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + std::to_string(c.target) + " " + std::string(_bstr_t(c.text)));
      const _variant_t source(c.text);
      _variant_t result;
      EXPECT_EQ(VariantChangeType(&result, &source, 0, c.target), c.hr);
    }
  }
  std::setlocale(LC_CTYPE, before.c_str());
}

TEST(VariantChangeType, RejectsAnUnknownSourceTag) {
  VARIANT bad;
  VariantInit(&bad);
  // 15 is not a valid tag; the table also rejects it as a target. The source is therefore refused
  // with DISP_E_BADVARTYPE before any conversion.
  bad.vt = 15;
  _variant_t result;
  EXPECT_EQ(VariantChangeType(&result, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
  // VariantClear refuses the same tag with the same code.
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

TEST(VariantChangeType, ConvertsInPlaceAndReleasesTheOldValue) {
  _variant_t value(L"1234");
  // Source and destination are the same variant. The string must be read before it is released,
  // and the tag then becomes VT_I4 with lVal 1234. The second call turns the number back into a
  // newly allocated string.
  ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_I4), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 1234);
  ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_BSTR), S_OK);
  EXPECT_STREQ(value.bstrVal, L"1234");
}

TEST(VariantChangeType, LeavesTheDestinationAloneOnFailure) {
  _variant_t dest(L"kept");
  const _variant_t source(L"not a number");
  // On failure the destination's old string stays in place and still owned, so dest releases it
  // when it goes out of scope.
  EXPECT_EQ(VariantChangeType(&dest, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(dest.vt, VT_BSTR);
  EXPECT_STREQ(dest.bstrVal, L"kept");
}

TEST(VariantChangeType, ReadsThroughReferences) {
  LONG number = 77;
  VARIANT byNumber;
  VariantInit(&byNumber);
  // A VT_BYREF | VT_I4 source points at caller-owned memory; the conversion reads 77 through
  // plVal.
  byNumber.vt = VT_BYREF | VT_I4;
  byNumber.plVal = &number;
  _variant_t text;
  ASSERT_EQ(VariantChangeType(&text, &byNumber, 0, VT_BSTR), S_OK);
  EXPECT_STREQ(text.bstrVal, L"77");

  _variant_t inner(L"3.5");
  VARIANT byVariant;
  VariantInit(&byVariant);
  byVariant.vt = VT_BYREF | VT_VARIANT;
  // The by-reference VARIANT is followed to the inner value, whose text "3.5" then converts to the
  // double 3.5.
  byVariant.pvarVal = &inner;
  _variant_t real;
  ASSERT_EQ(VariantChangeType(&real, &byVariant, 0, VT_R8), S_OK);
  EXPECT_EQ(real.dblVal, 3.5);
  EXPECT_EQ(VariantClear(&byVariant), S_OK);  // owns nothing
  EXPECT_STREQ(inner.bstrVal, L"3.5");
}

TEST(VariantCopy, CopiesTextAndArraysDeeply) {
  _variant_t text(L"abc");
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
  // Distinct pointers show that the BSTR was duplicated. Writing into the source afterwards must
  // not show through the copy.
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  text.bstrVal[0] = L'x';
  EXPECT_STREQ(copy.bstrVal, L"abc");

  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_ARRAY | VT_UI1;
  // A three-element byte vector with indexes 0 to 2; the read below expects its elements to start
  // at 0.
  bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  ASSERT_NE(bytes.parray, nullptr);
  ASSERT_EQ(VariantCopy(&copy, &bytes), S_OK);  // also frees the text copy
  ASSERT_NE(copy.parray, bytes.parray);
  // Element 1 of the source is changed after copying. The copy reading 0 shows that the array
  // data, not only its descriptor, was duplicated.
  const LONG index = 1;
  const BYTE one = 1;
  ASSERT_EQ(SafeArrayPutElement(bytes.parray, &index, &one), S_OK);
  // read starts at 9, so a 0 can only come from the copy's element.
  BYTE read = 9;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &read), S_OK);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(VariantClear(&bytes), S_OK);
  // After freeing the array, VariantClear resets the tag to VT_EMPTY.
  EXPECT_EQ(bytes.vt, VT_EMPTY);
}

TEST(VariantClear, KeepsAnArrayThatIsStillAccessed) {
  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 1);
  void* data = nullptr;
  // SafeArrayAccessData locks the array. While it is locked, VariantClear refuses with
  // DISP_E_ARRAYISLOCKED and leaves the tag and pointer unchanged, so the array is not freed under
  // the open data pointer.
  ASSERT_EQ(SafeArrayAccessData(bytes.parray, &data), S_OK);
  EXPECT_EQ(VariantClear(&bytes), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  // Once the lock is dropped, the same clear succeeds.
  ASSERT_EQ(SafeArrayUnaccessData(bytes.parray), S_OK);
  EXPECT_EQ(VariantClear(&bytes), S_OK);
}

// A constructed value paired with the tag its constructor must give it.
struct Tagged {
  const char* name;
  _variant_t value;
  VARTYPE vt;
};

TEST(VariantClass, ConstructorsTagTheValue) {
  // The rows cover the typed constructors and the two-argument forms that override the default
  // tag: INT with VT_INT, short with VT_BOOL, double with VT_DATE. Narrow text is stored as a BSTR
  // just like wide text, and vtMissing is an ERROR value.
  const std::vector<Tagged> cases = {
      {"default", _variant_t(), VT_EMPTY},
      {"short", _variant_t(std::int16_t{1}), VT_I2},
      {"short as bool", _variant_t(std::int16_t{1}, VT_BOOL), VT_BOOL},
      {"LONG", _variant_t(LONG{1}), VT_I4},
      {"INT as VT_INT", _variant_t(1, VT_INT), VT_INT},
      {"ULONG", _variant_t(ULONG{1}), VT_UI4},
      {"float", _variant_t(1.0f), VT_R4},
      {"double", _variant_t(1.0), VT_R8},
      {"date", _variant_t(1.0, VT_DATE), VT_DATE},
      {"wide text", _variant_t(L"x"), VT_BSTR},
      {"narrow text", _variant_t("x"), VT_BSTR},
      {"bool", _variant_t(true), VT_BOOL},
      {"BYTE", _variant_t(BYTE{1}), VT_UI1},
      {"char", _variant_t('x'), VT_I1},
      {"WORD", _variant_t(WORD{1}), VT_UI2},
      {"LONGLONG", _variant_t(LONGLONG{1}), VT_I8},
      {"ULONGLONG", _variant_t(ULONGLONG{1}), VT_UI8},
      {"missing", vtMissing, VT_ERROR},
  };
  for (const Tagged& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.vt, c.vt);
  }
  // A bool is stored as VARIANT_TRUE, and vtMissing carries DISP_E_PARAMNOTFOUND as its code.
  EXPECT_EQ(_variant_t(true).boolVal, VARIANT_TRUE);
  EXPECT_EQ(vtMissing.scode, DISP_E_PARAMNOTFOUND);
}

TEST(VariantClass, ExtractionConvertsOrThrowsTheConversionError) {
  const _variant_t number(L"42");
  // Each extraction converts the text "42" to the requested type; number is const, so its string
  // value stays as it was.
  EXPECT_EQ(static_cast<INT>(number), 42);
  EXPECT_EQ(static_cast<LONGLONG>(number), 42);
  EXPECT_EQ(static_cast<double>(number), 42.0);
  EXPECT_TRUE(static_cast<bool>(number));
  // Building a _bstr_t from a numeric variant goes through the same conversion and gives the text
  // -5.
  EXPECT_STREQ(static_cast<const wchar_t*>(_bstr_t(_variant_t(-5))), L"-5");

  const struct {
    const char* name;
    _variant_t value;
    HRESULT hr;
  } failures[] = {
      {"NULL to INT", Null(), DISP_E_TYPEMISMATCH},
      {"70000 to short", _variant_t(70000), DISP_E_OVERFLOW},
      {"text to INT", _variant_t(L"x"), DISP_E_TYPEMISMATCH},
  };
  // A case that returns normally reaches ADD_FAILURE. The _com_error thrown otherwise carries the
  // HRESULT of the failed conversion, matching the table's codes: 70000 overflows a 16-bit short,
  // while NULL and non-numeric text are type mismatches.
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    try {
      // The overflow row is extracted as int16_t, where 70000 does not fit; the other rows are
      // extracted as INT.
      if (f.hr == DISP_E_OVERFLOW) {
        (void)static_cast<std::int16_t>(f.value);
      } else {
        (void)static_cast<INT>(f.value);
      }
      ADD_FAILURE() << "no exception";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), f.hr);
    }
  }
  // Text extraction of NULL throws too, just as the NULL to BSTR row fails.
  try {
    (void)_bstr_t(Null());
    ADD_FAILURE() << "no exception";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }
}

TEST(VariantClass, AttachDetachAndChangeTypeKeepOwnershipStraight) {
  VARIANT raw;
  VariantInit(&raw);
  raw.vt = VT_BSTR;
  raw.bstrVal = SysAllocString(L"owned");

  _variant_t holder(L"old");
  // Attach moves raw's string into holder and marks raw VT_EMPTY, so holder alone owns the string.
  holder.Attach(raw);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  EXPECT_STREQ(holder.bstrVal, L"owned");

  // Detach hands the value back as a plain VARIANT and empties holder. Constructing taken with
  // false takes that value over without copying it, which leaves back empty.
  VARIANT back = holder.Detach();
  EXPECT_EQ(holder.vt, VT_EMPTY);
  _variant_t taken(back, false);
  EXPECT_EQ(back.vt, VT_EMPTY);
  EXPECT_STREQ(taken.bstrVal, L"owned");

  _variant_t number(L"12");
  // ChangeType converts in place, and "12" fits in a 16-bit short.
  number.ChangeType(VT_I2);
  EXPECT_EQ(number.vt, VT_I2);
  // With a source argument, ChangeType converts taken into number, but taken holds the text
  // "owned", which is not a number. The throw leaves number's earlier I2 value and tag in place.
  EXPECT_THROW(number.ChangeType(VT_I4, &taken), _com_error);
  EXPECT_EQ(number.vt, VT_I2);

  // Each assignment retags the value to match the right-hand side. Assigning a _variant_t copies
  // its string, so the two compare equal but hold different buffers.
  _variant_t assigned;
  assigned = 5;
  EXPECT_EQ(assigned.vt, VT_I4);
  assigned = L"text";
  EXPECT_EQ(assigned.vt, VT_BSTR);
  assigned = taken;
  EXPECT_NE(assigned.bstrVal, taken.bstrVal);
  EXPECT_TRUE(assigned == taken);
}

}  // namespace
