/*
 * Implements VARIANT lifetime and type conversion, plus the _variant_t wrapper built on them.
 * VariantClear and VariantCopy check the tag, then free or duplicate what a variant owns: a BSTR,
 * a SAFEARRAY or an interface reference. VariantChangeType takes a non-owning view of a
 * by-reference source and converts it into a scratch variant through Convert; only after that does
 * it replace the destination. Convert sends text, boolean, real and object targets to their own
 * helpers and routes every numeric target through Number. Number holds a value either exactly, as
 * an integer magnitude with a count of decimal places, or as a double, so that text, currency and
 * DECIMAL values keep their digits. The _variant_t members call these functions and turn a failing
 * HRESULT into a thrown _com_error.
 */
#include "platform/com/variant.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/com/safearray.h"
#include "platform/win32/time.h"

namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// 2^96, one above the largest magnitude the 32 + 64 bits of Hi32 and Lo64 can carry.
constexpr UInt128 kDecimalLimit = UInt128{1} << 96;  // DECIMAL magnitudes are below this
// The most decimal places a DECIMAL keeps; ParseNumber rounds texts with more places down to this.
constexpr int kMaxScale = 28;
// Dates lie strictly between these: 0100-01-01 00:00 is -657434 and its
// times of day -657434.x; 10000-01-01 is 2958466.
constexpr double kMinDate = -657435.0;
constexpr double kMaxDate = 2958466.0;

// The types a variant may hold by value; IsValidTag adds VT_EMPTY, VT_NULL and VT_VARIANT where
// they are allowed.
bool IsScalarType(VARTYPE vt) {
  switch (vt) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN:
    case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8:
    case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Tags a VARIANT may carry; VT_VARIANT only by reference or in an array.
bool IsValidTag(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE flags = vt & ~VT_TYPEMASK;
  if (flags == 0) return base == VT_EMPTY || base == VT_NULL || IsScalarType(base);
  if (flags == VT_BYREF) return IsScalarType(base) || base == VT_VARIANT;
  // Arrays of interface pointers are refused, matching the element types safearray.h supports; an
  // array held by reference passes the same check.
  if (flags == VT_ARRAY || flags == (VT_ARRAY | VT_BYREF)) {
    return (IsScalarType(base) && base != VT_DISPATCH && base != VT_UNKNOWN) ||
           base == VT_VARIANT;
  }
  // Any other mix of flag bits is refused.
  return false;
}

// A number on its way between types: exact (±magnitude / 10^scale) or real.
struct Number {
  // When false, only `real` holds the value, and magnitude and scale are not read.
  bool exact = true;
  bool negative = false;
  UInt128 magnitude = 0;  // below 2^127
  int scale = 0;          // 0..28
  // Exact, but rounded to kMaxScale places from a text with more: `real`
  // holds the value read, which a real or boolean target takes instead.
  bool rounded = false;
  double real = 0;
  // Where the value read lies against magnitude / 10^scale when digits were
  // dropped or rounded away: 1 above, -1 below, 0 on it (in magnitude). A
  // later rounding that meets a tie goes that way.
  int rest = 0;
  // Significant digits of `real` in its text form: 7 for a float.
  int realDigits = 15;
};

// Callers keep n at most 38; 10^38 is the largest power of ten below 2^128.
UInt128 PowerOfTen(int n) {
  UInt128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

Number FromSigned(LONGLONG value) {
  Number n;
  n.negative = value < 0;
  // Negated in 128 bits, so the minimum LONGLONG gets its magnitude 2^63 without overflow.
  n.magnitude = n.negative ? UInt128(-(Int128)value) : UInt128(value);
  return n;
}

Number FromUnsigned(ULONGLONG value) {
  Number n;
  n.magnitude = value;
  return n;
}

Number FromReal(double value) {
  Number n;
  n.exact = false;
  n.real = value;
  return n;
}

// Divides by 10^digits, rounding half to even. With `rest` (see
// Number::rest), a tie goes the way of the value the digits came from, and
// `rest` then tells where that value lies against the quotient.
UInt128 DivideRounded(UInt128 value, int digits, int* rest = nullptr) {
  // Worked through: 125 divided by 10^1 gives quotient 12 and remainder 5, an exact tie. With rest
  // 0 it stays at the even 12, and rest becomes 1 because 12.5 lies above 12. With rest 1 on entry
  // it rounds up to 13, and rest becomes -1.
  if (digits == 0) return value;
  const UInt128 divisor = PowerOfTen(digits);
  UInt128 quotient = value / divisor;
  const UInt128 remainder = value % divisor;
  const UInt128 twice = remainder * 2;
  const int beyond = rest != nullptr ? *rest : 0;
  const bool up = twice > divisor ||
                  (twice == divisor && (beyond > 0 || (beyond == 0 && (quotient & 1) != 0)));
  if (up) ++quotient;
  // An exact division leaves rest as it was, since nothing new was dropped.
  if (rest != nullptr && remainder != 0) *rest = up ? -1 : 1;
  return quotient;
}

// Inserts each digit at the front, least significant first; the do-while gives "0" for zero.
std::string DigitsOf(UInt128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// The exact number as text: no exponent, no trailing fractional zeros.
std::string ExactText(const Number& n) {
  // Worked through: magnitude 5 at scale 3 pads to "0005" and inserts the point to give "0.005";
  // magnitude 1500 at scale 2 gives "15.00", and trimming gives "15".
  std::string digits = DigitsOf(n.magnitude);
  if (n.scale > 0) {
    if (digits.size() <= static_cast<std::size_t>(n.scale)) {
      digits.insert(0, static_cast<std::size_t>(n.scale) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(n.scale), 1, '.');
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  // A zero never prints a sign, even when negative is set.
  if (n.negative && n.magnitude != 0) digits.insert(0, 1, '-');
  return digits;
}

double RealOf(const Number& n) {
  if (!n.exact || n.rounded) return n.real;
  // Builds "digits e-scale" and lets from_chars round the decimal value to a double once; 1234 at
  // scale 2 parses "1234e-2" as 12.34.
  std::string text = DigitsOf(n.magnitude) + "e-" + std::to_string(n.scale);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return n.negative ? -value : value;
}

// General format with `precision` significant digits: 15 for a double, 7 for a float. The exponent
// letter is uppercased, so 1e20 prints as "1E+20".
std::string RealText(double value, int precision) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::general, precision);
  std::string text(buffer, result.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

// Parses [sign] digits [. digits] [e [sign] digits]. Exact when the value
// has at most 28 places; real otherwise; DISP_E_OVERFLOW beyond the range of
// a double. Digits past the 37 or so that the arithmetic holds are dropped
// and places past 28 rounded away, `rest` telling which way the value read
// lies; the value is then rounded, and `real` holds it as read.
HRESULT ParseNumber(const std::string& text, Number* out) {
  std::size_t i = 0;
  const std::size_t end = text.size();
  Number n;
  // Only the sign is read here; it is applied to the magnitude, and to `real`, at the end.
  if (i < end && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
  // Kept so from_chars can reread the unsigned mantissa and exponent when the value must become a
  // double.
  const std::size_t mantissaStart = i;
  bool anyDigit = false;
  bool dropped = false;
  bool droppedNonZero = false;
  long droppedWhole = 0;  // digits of the whole part dropped
  int fractionDigits = 0;
  bool inFraction = false;
  for (; i < end; ++i) {
    const char c = text[i];
    if (c == '.' && !inFraction) {
      inFraction = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    anyDigit = true;
    // Past 2^120 / 10 another digit could carry the magnitude beyond 2^120, so later digits are
    // only counted. A dropped whole-part digit still raises the value by one place, through
    // droppedWhole; dropped fraction digits change only `rest`.
    if (n.magnitude > (UInt128(1) << 120) / 10) {
      dropped = true;
      if (c != '0') droppedNonZero = true;
      if (!inFraction) ++droppedWhole;
    } else {
      n.magnitude = n.magnitude * 10 + static_cast<unsigned>(c - '0');
      if (inFraction) ++fractionDigits;
    }
  }
  // A dropped nonzero digit means the value read lies above the magnitude kept.
  if (droppedNonZero) n.rest = 1;
  // Texts such as "", "-" or "." have no digits and are not numbers.
  if (!anyDigit) return DISP_E_TYPEMISMATCH;
  long exponent = 0;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negativeExponent = false;
    if (j < end && (text[j] == '+' || text[j] == '-')) negativeExponent = text[j++] == '-';
    if (j == end || text[j] < '0' || text[j] > '9') return DISP_E_TYPEMISMATCH;
    for (; j < end && text[j] >= '0' && text[j] <= '9'; ++j) {
      // The exponent stops growing once it reaches 100000; an exponent that large already puts the
      // value far outside a double.
      if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
    }
    if (negativeExponent) exponent = -exponent;
    i = j;
  }
  if (i != end) return DISP_E_TYPEMISMATCH;

  // Worked through: "12.5e1" keeps 125 with 1 fraction digit and exponent 1, giving scale 0, the
  // exact 125; "1e3" gives scale -3.
  long scale = fractionDigits - exponent - droppedWhole;
  // A negative scale is cleared by multiplying up while the magnitude stays in range: "1e3"
  // becomes 1000 at scale 0. A scale below -38, or one the loop cannot clear, leaves the value for
  // the real path below.
  if (scale < 0 && scale >= -38) {
    for (; scale < 0 && n.magnitude <= (UInt128(1) << 120) / 10; ++scale) n.magnitude *= 10;
  }
  // Worked through: a text with 30 places has 2 places rounded away, half to even, leaving scale
  // 28 with `rounded` set.
  if (scale > kMaxScale) {
    // More than 38 places beyond the 28th round a magnitude below 2^120 to 0;
    // 10^38 is the largest power of ten that fits the arithmetic.
    const long places = scale - kMaxScale;
    if (places > 38) {
      if (n.magnitude != 0) n.rest = 1;
      n.magnitude = 0;
    } else {
      n.magnitude = DivideRounded(n.magnitude, static_cast<int>(places), &n.rest);
    }
    scale = kMaxScale;
    n.rounded = true;
  }
  // Once digits were dropped, the magnitude no longer equals the text, so the value counts as
  // rounded and `real` will carry what was read.
  if (dropped && scale >= 0) n.rounded = true;
  if (scale >= 0 && !n.rounded) {
    n.scale = static_cast<int>(scale);
    *out = n;
    return S_OK;
  }
  double value = 0;
  const auto result = std::from_chars(text.data() + mantissaStart, text.data() + end, value);
  // The text was already checked for form, so from_chars must consume all of it; stopping short is
  // a mismatch unless the result was out of range.
  if (result.ptr != text.data() + end && result.ec != std::errc::result_out_of_range) {
    return DISP_E_TYPEMISMATCH;
  }
  if (result.ec == std::errc::result_out_of_range) {
    if (exponent > 0) return DISP_E_OVERFLOW;
    value = 0;  // too small to show
  }
  // A rounded value keeps both forms: magnitude and scale for exact targets, and `real` for real
  // and boolean targets, as RealOf and ToBool choose.
  if (n.rounded) {
    n.scale = static_cast<int>(scale);
    n.real = n.negative ? -value : value;
    *out = n;
    return S_OK;
  }
  *out = FromReal(n.negative ? -value : value);
  return S_OK;
}

// The ASCII blanks (those of the "C" locale), whatever the process's
// locale counts as one.
bool IsAsciiBlank(OLECHAR c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// The text of a BSTR as ASCII with the surrounding blanks removed; false
// when it holds anything else.
bool AsciiText(BSTR text, std::string* out) {
  // Works on the BSTR's stored length, so a NUL inside the text is reached and refused by the
  // check below rather than ending the text early.
  const UINT length = SysStringLen(text);
  UINT first = 0;
  UINT last = length;
  while (first < last && IsAsciiBlank(text[first])) ++first;
  while (last > first && IsAsciiBlank(text[last - 1])) --last;
  out->clear();
  for (UINT i = first; i < last; ++i) {
    // A NUL or any character outside ASCII makes the text unusable for number or date parsing.
    if (text[i] <= 0 || text[i] > 0x7F) return false;
    out->push_back(static_cast<char>(text[i]));
  }
  return true;
}

// Only `a` is folded to lower case, so `b` must already be lower case; the final check makes a
// prefix match fail.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// "YYYY-MM-DD", "YYYY-MM-DD hh:mm[:ss]" (or with 'T'), "hh:mm[:ss]".
bool ParseDate(const std::string& text, DATE* date) {
  SYSTEMTIME time{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  const char* p = text.c_str();
  // %n records how much the date used, so the time is read from after it; the date may be followed
  // only by a blank, a 'T' or the end.
  if (std::sscanf(p, "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3) {
    p += used;
    if (*p == ' ' || *p == 'T') ++p;
    else if (*p != '\0') return false;
  } else {
    // A text with only a time is taken as that time on 1899-12-30, the day whose variant time is
    // 0.
    year = 1899;
    month = 12;
    day = 30;
  }
  if (*p != '\0') {
    used = 0;
    // The first %n is stored after the minutes and the second after the seconds, so `used` covers
    // exactly what matched with or without seconds; anything left over fails.
    const int fields = std::sscanf(p, "%2d:%2d%n:%2d%n", &hour, &minute, &used, &second, &used);
    if (fields < 2 || p[used] != '\0') return false;
  } else if (p == text.c_str()) {
    return false;
  }
  // Month and day ranges are not checked here; they go to SystemTimeToVariantTime, and its zero
  // result makes the parse fail.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  return SystemTimeToVariantTime(&time, date) != 0;
}

bool DateText(DATE date, std::string* out) {
  SYSTEMTIME time{};
  if (VariantTimeToSystemTime(date, &time) == 0) return false;
  char buffer[64];
  // The three forms match what ParseDate reads: a time of 0.5 prints as "12:00:00", a whole-day
  // value prints only its date, and any other value prints both.
  const bool dayZero = time.wYear == 1899 && time.wMonth == 12 && time.wDay == 30;
  const bool midnight = time.wHour == 0 && time.wMinute == 0 && time.wSecond == 0;
  if (dayZero) {
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", unsigned{time.wHour},
                  unsigned{time.wMinute}, unsigned{time.wSecond});
  } else if (midnight) {
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", unsigned{time.wYear},
                  unsigned{time.wMonth}, unsigned{time.wDay});
  } else {
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{time.wYear},
                  unsigned{time.wMonth}, unsigned{time.wDay}, unsigned{time.wHour},
                  unsigned{time.wMinute}, unsigned{time.wSecond});
  }
  *out = buffer;
  return true;
}

HRESULT TextResult(const std::string& text, VARIANT* out) {
  // Widens byte by byte; every caller passes ASCII text.
  std::wstring wide(text.begin(), text.end());
  out->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  return S_OK;
}

// The source as a number, for every numeric target.
HRESULT NumberOf(const VARIANT& source, Number* n) {
  switch (source.vt) {
    // An empty variant counts as zero.
    case VT_EMPTY: *n = Number{}; return S_OK;
    // Read through signed char, so the value is signed whatever the signedness of plain char.
    case VT_I1: *n = FromSigned(static_cast<signed char>(source.cVal)); return S_OK;
    case VT_I2: *n = FromSigned(source.iVal); return S_OK;
    case VT_I4: *n = FromSigned(source.lVal); return S_OK;
    case VT_INT: *n = FromSigned(source.intVal); return S_OK;
    case VT_I8: *n = FromSigned(source.llVal); return S_OK;
    case VT_UI1: *n = FromUnsigned(source.bVal); return S_OK;
    case VT_UI2: *n = FromUnsigned(source.uiVal); return S_OK;
    case VT_UI4: *n = FromUnsigned(source.ulVal); return S_OK;
    case VT_UINT: *n = FromUnsigned(source.uintVal); return S_OK;
    case VT_UI8: *n = FromUnsigned(source.ullVal); return S_OK;
    // True counts as -1, the numeric value of VARIANT_TRUE.
    case VT_BOOL: *n = FromSigned(source.boolVal != 0 ? -1 : 0); return S_OK;
    case VT_R4:
      *n = FromReal(source.fltVal);
      // A float's text form shows 7 digits, so ToDecimal turns 0.1f into 0.1 and not into the
      // longer expansion of its double value.
      n->realDigits = 7;
      return S_OK;
    case VT_R8: *n = FromReal(source.dblVal); return S_OK;
    case VT_DATE: *n = FromReal(source.date); return S_OK;
    case VT_CY:
      *n = FromSigned(source.cyVal.int64);
      n->scale = 4;
      return S_OK;
    case VT_DECIMAL: {
      const DECIMAL& d = source.decVal;
      // A scale above 28, or sign bits other than DECIMAL_NEG, is refused as malformed.
      if (d.scale > kMaxScale || (d.sign & ~DECIMAL_NEG) != 0) return E_INVALIDARG;
      n->exact = true;
      n->negative = d.sign == DECIMAL_NEG;
      n->magnitude = (UInt128{d.Hi32} << 64) | d.Lo64;
      n->scale = d.scale;
      return S_OK;
    }
    case VT_BSTR: {
      std::string text;
      if (!AsciiText(source.bstrVal, &text)) return DISP_E_TYPEMISMATCH;
      return ParseNumber(text, n);
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Rounds to an integer (half to even); false when out of every integer range.
bool IntegerOf(const Number& n, Int128* value) {
  // An exact value is rounded at the point, ties going the way of `rest` and then to even: 2.5
  // gives 2 and 3.5 gives 4. `rest` is copied so `n` stays unchanged.
  if (n.exact) {
    int rest = n.rest;
    const UInt128 whole = DivideRounded(n.magnitude, n.scale, &rest);
    *value = n.negative ? -Int128(whole) : Int128(whole);
    return true;
  }
  // The 1e38 bound keeps the conversion to Int128, whose limit is about 1.7e38, within range;
  // nearbyint rounds in the current rounding mode.
  if (!std::isfinite(n.real) || std::fabs(n.real) >= 1e38) return false;
  *value = static_cast<Int128>(std::nearbyint(n.real));
  return true;
}

HRESULT ToInteger(const Number& n, VARTYPE vt, VARIANT* out) {
  Int128 value = 0;
  if (!IntegerOf(n, &value)) return DISP_E_OVERFLOW;
  // Unsigned targets keep low at 0, so -1 converted to VT_UI1 overflows rather than wrapping to
  // 255.
  Int128 low = 0;
  Int128 high = 0;
  switch (vt) {
    case VT_I1: low = -128; high = 127; break;
    case VT_UI1: high = 0xFF; break;
    case VT_I2: low = -32768; high = 32767; break;
    case VT_UI2: high = 0xFFFF; break;
    case VT_I4: case VT_INT: low = INT32_MIN; high = INT32_MAX; break;
    case VT_UI4: case VT_UINT: high = UINT32_MAX; break;
    case VT_I8: low = INT64_MIN; high = INT64_MAX; break;
    case VT_UI8: high = UINT64_MAX; break;
  }
  if (value < low || value > high) return DISP_E_OVERFLOW;
  switch (vt) {
    case VT_I1: out->cVal = static_cast<char>(value); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(value); break;
    case VT_I2: out->iVal = static_cast<std::int16_t>(value); break;
    case VT_UI2: out->uiVal = static_cast<WORD>(value); break;
    case VT_I4: out->lVal = static_cast<LONG>(value); break;
    case VT_INT: out->intVal = static_cast<INT>(value); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(value); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(value); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(value); break;
    case VT_UI8: out->ullVal = static_cast<ULONGLONG>(value); break;
  }
  out->vt = vt;
  return S_OK;
}

HRESULT ToDecimal(Number n, VARIANT* out) {
  // A real goes through its text form at realDigits significant digits and is parsed again, so 0.1
  // becomes magnitude 1 at scale 1. A real of 1e40 parses with a scale below -38, is not exact,
  // and overflows.
  if (!n.exact) {
    if (!std::isfinite(n.real)) return DISP_E_OVERFLOW;
    // The significant digits the real's text form shows.
    if (FAILED(ParseNumber(RealText(n.real, n.realDigits), &n)) || !n.exact) return DISP_E_OVERFLOW;
  }
  // A value with more digits than 96 bits hold keeps the decimal places that
  // fit, rounded; only a whole part past 2^96 - 1 overflows.
  while (n.magnitude >= kDecimalLimit && n.scale > 0) {
    // Each pass gives up one decimal place, rounding the way `rest` says, until the magnitude fits
    // in 96 bits or no places remain.
    n.magnitude = DivideRounded(n.magnitude, 1, &n.rest);
    --n.scale;
  }
  if (n.magnitude >= kDecimalLimit) return DISP_E_OVERFLOW;
  DECIMAL d{};
  d.scale = static_cast<BYTE>(n.scale);
  // A zero is stored without its sign.
  d.sign = n.negative && n.magnitude != 0 ? DECIMAL_NEG : 0;
  d.Hi32 = static_cast<ULONG>(n.magnitude >> 64);
  d.Lo64 = static_cast<ULONGLONG>(n.magnitude);
  out->decVal = d;
  out->vt = VT_DECIMAL;
  return S_OK;
}

HRESULT ToCurrency(const Number& n, VARIANT* out) {
  Int128 units = 0;
  if (n.exact) {
    // Up to 4 places scale up exactly: 1.5, magnitude 15 at scale 1, becomes 15 * 1000 = 15000
    // units. The 2^100 check keeps the product within 128 bits before the int64 range check.
    if (n.scale <= 4) {
      if (n.magnitude > (UInt128(1) << 100)) return DISP_E_OVERFLOW;
      const UInt128 scaled = n.magnitude * PowerOfTen(4 - n.scale);
      units = n.negative ? -Int128(scaled) : Int128(scaled);
    } else {
      // More places round half to even at the fourth: 0.00015 gives 2 units and 0.00005 gives 0.
      int rest = n.rest;
      const UInt128 scaled = DivideRounded(n.magnitude, n.scale - 4, &rest);
      units = n.negative ? -Int128(scaled) : Int128(scaled);
    }
  } else {
    // A real is scaled to units before rounding, with the same 1e38 bound as IntegerOf.
    const double scaled = n.real * 10000.0;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 1e38) return DISP_E_OVERFLOW;
    units = static_cast<Int128>(std::nearbyint(scaled));
  }
  if (units < INT64_MIN || units > INT64_MAX) return DISP_E_OVERFLOW;
  out->cyVal.int64 = static_cast<LONGLONG>(units);
  out->vt = VT_CY;
  return S_OK;
}

HRESULT ToText(const VARIANT& source, WORD flags, VARIANT* out) {
  std::string text;
  switch (source.vt) {
    // An empty variant becomes an empty string.
    case VT_EMPTY:
      break;
    case VT_BOOL:
      if ((flags & VARIANT_ALPHABOOL) != 0) {
        text = source.boolVal != 0 ? "True" : "False";
      } else {
        text = source.boolVal != 0 ? "-1" : "0";
      }
      break;
    case VT_R4:
      // 7 significant digits for a float and 15 for a double, the same counts NumberOf uses when a
      // real becomes a DECIMAL.
      text = RealText(source.fltVal, 7);
      break;
    case VT_R8:
      text = RealText(source.dblVal, 15);
      break;
    case VT_DATE:
      // A date that VariantTimeToSystemTime cannot turn into a calendar date is reported as
      // overflow.
      if (!DateText(source.date, &text)) return DISP_E_OVERFLOW;
      break;
    // Every other source prints exactly through Number: currency 12345 gives "1.2345", and a
    // DECIMAL 1.50 gives "1.5".
    default: {
      Number n;
      const HRESULT hr = NumberOf(source, &n);
      if (FAILED(hr)) return hr;
      text = ExactText(n);
    }
  }
  return TextResult(text, out);
}

HRESULT ToBool(const VARIANT& source, VARIANT* out) {
  if (source.vt == VT_BSTR) {
    std::string text;
    if (AsciiText(source.bstrVal, &text)) {
      // "true" and "false" are matched in any case first; any other text must parse as a number.
      if (EqualsIgnoringCase(text, "true") || EqualsIgnoringCase(text, "false")) {
        out->boolVal = EqualsIgnoringCase(text, "true") ? VARIANT_TRUE : VARIANT_FALSE;
        out->vt = VT_BOOL;
        return S_OK;
      }
    }
  }
  Number n;
  const HRESULT hr = NumberOf(source, &n);
  if (FAILED(hr)) return hr;
  // A rounded text such as "1e-40" has magnitude 0 after rounding to 28 places, so `real` decides,
  // and it gives true.
  const bool value = n.exact && !n.rounded ? n.magnitude != 0 : n.real != 0;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  out->vt = VT_BOOL;
  return S_OK;
}

HRESULT ToReal(const VARIANT& source, VARTYPE vt, VARIANT* out) {
  double value = 0;
  // Only text headed for a date is read as a date; any other source becomes a date as a number of
  // days.
  if (vt == VT_DATE && source.vt == VT_BSTR) {
    std::string text;
    if (!AsciiText(source.bstrVal, &text) || !ParseDate(text, &value)) {
      return DISP_E_TYPEMISMATCH;
    }
  } else {
    Number n;
    const HRESULT hr = NumberOf(source, &n);
    if (FAILED(hr)) return hr;
    value = RealOf(n);
  }
  switch (vt) {
    case VT_R4:
      // NaN and finite values beyond FLT_MAX overflow; infinities carry over as float infinities.
      if (std::isnan(value) || (std::isfinite(value) && std::fabs(value) > FLT_MAX)) {
        return DISP_E_OVERFLOW;
      }
      out->fltVal = static_cast<float>(value);
      break;
    case VT_R8:
      out->dblVal = value;
      break;
    case VT_DATE:
      // Written as a negated range test so NaN fails as well.
      if (!(value > kMinDate && value < kMaxDate)) return DISP_E_OVERFLOW;
      out->date = value;
      break;
  }
  out->vt = vt;
  return S_OK;
}

HRESULT ToObject(const VARIANT& source, VARTYPE vt, VARIANT* out) {
  // An empty source gives a null pointer of the target interface type.
  if (source.vt == VT_EMPTY) {
    out->punkVal = nullptr;
  } else if (vt == VT_UNKNOWN && source.vt == VT_DISPATCH) {
    // IDispatch derives from IUnknown, so the same pointer serves, with one added reference that
    // `out` owns.
    out->punkVal = source.pdispVal;
    if (out->punkVal != nullptr) out->punkVal->AddRef();
  } else if (vt == VT_DISPATCH && source.vt == VT_UNKNOWN) {
    void* dispatch = nullptr;
    // A successful QueryInterface hands back a reference that `out` then owns; a null source or a
    // failed query is a mismatch.
    if (source.punkVal == nullptr ||
        FAILED(source.punkVal->QueryInterface(IID_IDispatch, &dispatch))) {
      return DISP_E_TYPEMISMATCH;
    }
    out->pdispVal = static_cast<IDispatch*>(dispatch);
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  out->vt = vt;
  return S_OK;
}

// The value a VT_BYREF variant points at, as a variant that owns nothing.
bool Dereference(const VARIANT& source, VARIANT* view) {
  if ((source.vt & VT_BYREF) == 0) {
    *view = source;
    return true;
  }
  const VARTYPE base = source.vt & ~VT_BYREF;
  if (source.byref == nullptr) return false;
  // Only one level of reference is followed; a variant reference to another by-reference variant
  // is refused.
  if (base == VT_VARIANT) {
    if ((source.pvarVal->vt & VT_BYREF) != 0) return false;
    *view = *source.pvarVal;
    return true;
  }
  VariantInit(view);
  view->vt = base;
  std::size_t size = 0;
  // A by-reference array yields the SAFEARRAY pointer it refers to.
  if ((base & VT_ARRAY) != 0) {
    size = sizeof(SAFEARRAY*);
  } else {
    switch (base) {
      case VT_I1: case VT_UI1: size = 1; break;
      case VT_I2: case VT_UI2: case VT_BOOL: size = 2; break;
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: size = 4; break;
      case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: size = 8; break;
      case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: size = sizeof(void*); break;
      case VT_DECIMAL: size = sizeof(DECIMAL); break;
      default: return false;
    }
  }
  if (base == VT_DECIMAL) {
    std::memcpy(&view->decVal, source.byref, size);
  } else {
    // The referenced bytes, of the size chosen above, are copied to the start of the value union,
    // where the member for `base` reads them.
    std::memcpy(&view->llVal, source.byref, size);
  }
  return true;
}

HRESULT Convert(const VARIANT& source, WORD flags, VARTYPE vt, VARIANT* out) {
  // A source of the same type is deep-copied, whatever its type.
  if (source.vt == vt) return VariantCopy(out, &source);
  // `out` is left as the caller initialised it, empty.
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (source.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  // Arrays convert only to their own type, which the first test above already handled.
  if ((source.vt & VT_ARRAY) != 0 || (vt & VT_ARRAY) != 0) return DISP_E_TYPEMISMATCH;
  // Null and error values never convert, and nothing converts to an error.
  if (source.vt == VT_NULL || source.vt == VT_ERROR || vt == VT_ERROR) {
    return DISP_E_TYPEMISMATCH;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return ToObject(source, vt, out);
  if (source.vt == VT_DISPATCH || source.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  switch (vt) {
    case VT_BSTR: return ToText(source, flags, out);
    case VT_BOOL: return ToBool(source, out);
    case VT_R4: case VT_R8: case VT_DATE: return ToReal(source, vt, out);
    default: break;
  }
  // Every target left is numeric: DECIMAL, currency or one of the integer types.
  Number n;
  const HRESULT hr = NumberOf(source, &n);
  if (FAILED(hr)) return hr;
  if (vt == VT_DECIMAL) return ToDecimal(n, out);
  if (vt == VT_CY) return ToCurrency(n, out);
  return ToInteger(n, vt, out);
}

}  // namespace

void VariantInit(VARIANT* value) {
  // Zeroes the whole union, so no stale bytes remain behind a smaller value.
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  // An unknown tag is refused before anything is freed.
  if (!IsValidTag(value->vt)) return DISP_E_BADVARTYPE;
  // A by-reference variant owns nothing, so it is only reset.
  if ((value->vt & VT_BYREF) == 0) {
    if ((value->vt & VT_ARRAY) != 0) {
      const HRESULT hr = SafeArrayDestroy(value->parray);
      // A locked array makes the clear fail, and the variant then still holds the array.
      if (FAILED(hr)) return hr;
    } else if (value->vt == VT_BSTR) {
      SysFreeString(value->bstrVal);
    } else if ((value->vt == VT_UNKNOWN || value->vt == VT_DISPATCH) &&
               value->punkVal != nullptr) {
      value->punkVal->Release();
    }
  }
  // Reset to VT_EMPTY, so clearing twice frees nothing twice.
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (dest == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsValidTag(source->vt)) return DISP_E_BADVARTYPE;
  // Returning here matters: clearing `dest` would free the data of `source` itself.
  if (dest == source) return S_OK;
  // `dest` is cleared before the copy, so when the copy then fails, `dest` is left empty rather
  // than holding its old value.
  const HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) return cleared;
  // Starts from a shallow copy; owned parts are then replaced with fresh copies, while
  // by-reference values keep sharing their target.
  VARIANT copy = *source;
  if ((source->vt & VT_BYREF) == 0) {
    if ((source->vt & VT_ARRAY) != 0) {
      const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
      copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) &&
               source->punkVal != nullptr) {
      source->punkVal->AddRef();
    }
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, WORD flags, VARTYPE vt) {
  if (dest == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsValidTag(source->vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) != 0 || (vt != VT_EMPTY && vt != VT_NULL && !IsValidTag(vt))) {
    return DISP_E_BADVARTYPE;
  }
  VARIANT view;
  // A by-reference source is converted through a view that owns nothing.
  if (!Dereference(*source, &view)) return DISP_E_BADVARTYPE;
  VARIANT converted;
  VariantInit(&converted);
  const HRESULT hr = Convert(view, flags, vt, &converted);
  if (FAILED(hr)) return hr;
  // Only now may `dest` change: it may be `source` itself.
  VARIANT old = *dest;
  *dest = converted;
  // `converted` owns its data, so clearing the old value, even when `dest` was `source`, leaves
  // the new value intact.
  VariantClear(&old);
  return S_OK;
}

namespace {

void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

// `value` converted to `vt`; throws `_com_error` when it cannot be.
_variant_t Converted(const _variant_t& value, VARTYPE vt) {
  // Converting with flags 0, so a boolean becomes "-1" or "0" and not words.
  _variant_t converted;
  ThrowIfFailed(VariantChangeType(&converted, &value, 0, vt));
  return converted;
}

}  // namespace

_variant_t::_variant_t() noexcept { VariantInit(this); }

_variant_t::_variant_t(const VARIANT& value) {
  // Initialised first because VariantCopy clears its destination before copying into it.
  VariantInit(this);
  ThrowIfFailed(VariantCopy(this, &value));
}

_variant_t::_variant_t(const VARIANT* value) {
  VariantInit(this);
  // Throws E_POINTER for a null source rather than copying from it.
  if (value == nullptr) _com_issue_error(E_POINTER);
  ThrowIfFailed(VariantCopy(this, value));
}

_variant_t::_variant_t(const _variant_t& value) : _variant_t(static_cast<const VARIANT&>(value)) {}

// Takes the bits and empties the source, so only one object frees what they own.
_variant_t::_variant_t(_variant_t&& value) noexcept {
  static_cast<VARIANT&>(*this) = value;
  VariantInit(&value);
}

// With copy false the variant adopts `value`'s resources and leaves `value` empty.
_variant_t::_variant_t(VARIANT& value, bool copy) {
  VariantInit(this);
  if (copy) {
    ThrowIfFailed(VariantCopy(this, &value));
  } else {
    static_cast<VARIANT&>(*this) = value;
    VariantInit(&value);
  }
}

_variant_t::_variant_t(std::int16_t value, VARTYPE vt) {
  VariantInit(this);
  if (vt == VT_BOOL) {
    // Any nonzero value is stored as VARIANT_TRUE.
    boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (vt == VT_I2) {
    iVal = value;
  } else {
    // Thrown after VariantInit and before anything is allocated, so nothing is left to release.
    _com_issue_error(E_INVALIDARG);
  }
  this->vt = vt;
}

_variant_t::_variant_t(INT value, VARTYPE vt) {
  VariantInit(this);
  switch (vt) {
    case VT_I4: lVal = value; break;
    case VT_INT: intVal = value; break;
    case VT_ERROR: scode = value; break;
    default: _com_issue_error(E_INVALIDARG);
  }
  this->vt = vt;
}

_variant_t::_variant_t(UINT value, VARTYPE vt) {
  VariantInit(this);
  switch (vt) {
    case VT_UI4: ulVal = value; break;
    case VT_UINT: uintVal = value; break;
    default: _com_issue_error(E_INVALIDARG);
  }
  this->vt = vt;
}

_variant_t::_variant_t(float value) {
  VariantInit(this);
  vt = VT_R4;
  fltVal = value;
}

_variant_t::_variant_t(double value, VARTYPE vt) {
  VariantInit(this);
  if (vt == VT_R8) {
    dblVal = value;
  } else if (vt == VT_DATE) {
    date = value;
  } else {
    _com_issue_error(E_INVALIDARG);
  }
  this->vt = vt;
}

_variant_t::_variant_t(const CY& value) {
  VariantInit(this);
  vt = VT_CY;
  cyVal = value;
}

_variant_t::_variant_t(const DECIMAL& value) {
  VariantInit(this);
  decVal = value;
  vt = VT_DECIMAL;
}

_variant_t::_variant_t(const _bstr_t& value) {
  VariantInit(this);
  // copy() gives a new BSTR that the variant owns and frees.
  bstrVal = value.copy();
  vt = VT_BSTR;
}

_variant_t::_variant_t(const wchar_t* value) : _variant_t(_bstr_t(value)) {}

_variant_t::_variant_t(const char* value) : _variant_t(_bstr_t(value)) {}

_variant_t::_variant_t(bool value) {
  VariantInit(this);
  vt = VT_BOOL;
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

_variant_t::_variant_t(BYTE value) {
  VariantInit(this);
  vt = VT_UI1;
  bVal = value;
}

_variant_t::_variant_t(char value) {
  VariantInit(this);
  vt = VT_I1;
  cVal = value;
}

_variant_t::_variant_t(WORD value) {
  VariantInit(this);
  vt = VT_UI2;
  uiVal = value;
}

_variant_t::_variant_t(LONGLONG value) {
  VariantInit(this);
  vt = VT_I8;
  llVal = value;
}

_variant_t::_variant_t(ULONGLONG value) {
  VariantInit(this);
  vt = VT_UI8;
  ullVal = value;
}

// With addRef false the variant adopts the caller's reference instead of taking a new one.
_variant_t::_variant_t(IDispatch* value, bool addRef) {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = value;
  if (value != nullptr && addRef) value->AddRef();
}

_variant_t::_variant_t(IUnknown* value, bool addRef) {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = value;
  if (value != nullptr && addRef) value->AddRef();
}

// Any failure from the clear, such as a locked array, is ignored.
_variant_t::~_variant_t() { VariantClear(this); }

_variant_t& _variant_t::operator=(const VARIANT& value) {
  // Self-assignment returns early inside VariantCopy, so the value survives it.
  ThrowIfFailed(VariantCopy(this, &value));
  return *this;
}

_variant_t& _variant_t::operator=(const _variant_t& value) {
  return *this = static_cast<const VARIANT&>(value);
}

// Frees the current value, takes the other's bits and empties the other.
_variant_t& _variant_t::operator=(_variant_t&& value) noexcept {
  if (this != &value) {
    VariantClear(this);
    static_cast<VARIANT&>(*this) = value;
    VariantInit(&value);
  }
  return *this;
}

_variant_t::operator std::int16_t() const {
  // Each extractor reads the field directly when the type already matches and otherwise converts a
  // copy, throwing _com_error on failure; a BSTR "12" yields 12.
  return vt == VT_I2 ? iVal : Converted(*this, VT_I2).iVal;
}
_variant_t::operator INT() const { return vt == VT_I4 ? lVal : Converted(*this, VT_I4).lVal; }
_variant_t::operator UINT() const {
  return vt == VT_UI4 ? ulVal : Converted(*this, VT_UI4).ulVal;
}
_variant_t::operator float() const {
  return vt == VT_R4 ? fltVal : Converted(*this, VT_R4).fltVal;
}
_variant_t::operator double() const {
  return vt == VT_R8 ? dblVal : Converted(*this, VT_R8).dblVal;
}
_variant_t::operator CY() const { return vt == VT_CY ? cyVal : Converted(*this, VT_CY).cyVal; }
_variant_t::operator DECIMAL() const {
  return vt == VT_DECIMAL ? decVal : Converted(*this, VT_DECIMAL).decVal;
}
_variant_t::operator bool() const {
  // Any nonzero boolVal counts as true.
  return (vt == VT_BOOL ? boolVal : Converted(*this, VT_BOOL).boolVal) != VARIANT_FALSE;
}
_variant_t::operator BYTE() const { return vt == VT_UI1 ? bVal : Converted(*this, VT_UI1).bVal; }
_variant_t::operator char() const { return vt == VT_I1 ? cVal : Converted(*this, VT_I1).cVal; }
_variant_t::operator WORD() const { return vt == VT_UI2 ? uiVal : Converted(*this, VT_UI2).uiVal; }
_variant_t::operator LONGLONG() const {
  return vt == VT_I8 ? llVal : Converted(*this, VT_I8).llVal;
}
_variant_t::operator ULONGLONG() const {
  return vt == VT_UI8 ? ullVal : Converted(*this, VT_UI8).ullVal;
}

_variant_t::operator IDispatch*() const {
  // Both branches leave a temporary holding one reference, and Detach passes that reference to the
  // caller, who must release it.
  _variant_t object = vt == VT_DISPATCH ? *this : Converted(*this, VT_DISPATCH);
  return static_cast<IDispatch*>(object.Detach().pdispVal);
}

_variant_t::operator IUnknown*() const {
  _variant_t object = vt == VT_UNKNOWN ? *this : Converted(*this, VT_UNKNOWN);
  return object.Detach().punkVal;
}

bool _variant_t::operator==(const VARIANT& other) const {
  if (vt != other.vt) return false;
  // Arrays and references compare by pointer, not by content.
  if ((vt & (VT_ARRAY | VT_BYREF)) != 0) return byref == other.byref;
  switch (vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_I1: return cVal == other.cVal;
    case VT_UI1: return bVal == other.bVal;
    case VT_I2: return iVal == other.iVal;
    case VT_UI2: return uiVal == other.uiVal;
    case VT_BOOL: return boolVal == other.boolVal;
    // These types share the same 32 bits of the union, so one unsigned comparison serves them all.
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR:
      return ulVal == other.ulVal;
    case VT_I8: case VT_UI8: case VT_CY: return llVal == other.llVal;
    case VT_R4: return fltVal == other.fltVal;
    case VT_R8: return dblVal == other.dblVal;
    case VT_DATE: return date == other.date;
    case VT_BSTR: {
      const UINT length = SysStringLen(bstrVal);
      // BSTRs compare by length and then by content; with length 0, wmemcmp is not called.
      return length == SysStringLen(other.bstrVal) &&
             (length == 0 || std::wmemcmp(bstrVal, other.bstrVal, length) == 0);
    }
    case VT_DECIMAL:
      // Compared field by field, so 1.0 and 1.00, with different scales, are unequal.
      return decVal.scale == other.decVal.scale && decVal.sign == other.decVal.sign &&
             decVal.Hi32 == other.decVal.Hi32 && decVal.Lo64 == other.decVal.Lo64;
    // Interfaces compare by pointer identity.
    default: return punkVal == other.punkVal;
  }
}

void _variant_t::Clear() { ThrowIfFailed(VariantClear(this)); }

void _variant_t::ChangeType(VARTYPE vt, const _variant_t* source) {
  // With no source the value converts in place, which works because VariantChangeType writes
  // `dest` only after the conversion succeeds.
  ThrowIfFailed(VariantChangeType(this, source == nullptr ? this : source, 0, vt));
}

void _variant_t::Attach(VARIANT& value) {
  // The current value is freed first; a failure throws before `value` is taken.
  Clear();
  static_cast<VARIANT&>(*this) = value;
  VariantInit(&value);
}

VARIANT _variant_t::Detach() {
  // The caller now owns whatever the returned VARIANT holds, and this object is left empty.
  VARIANT value = *this;
  VariantInit(this);
  return value;
}

VARIANT* _variant_t::GetAddress() {
  // Cleared so a callee that writes through the pointer does not leak the old value.
  Clear();
  return this;
}

void _variant_t::SetString(const char* text) { *this = _bstr_t(text); }

// A VT_ERROR holding DISP_E_PARAMNOTFOUND, the usual COM value for an omitted optional argument.
const _variant_t vtMissing(static_cast<INT>(DISP_E_PARAMNOTFOUND), VT_ERROR);
