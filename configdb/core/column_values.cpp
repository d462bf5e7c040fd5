/*
 * Converts ADO cell VARIANTs into integers, dates, wide and narrow texts and byte arrays, and
 * builds byte-array VARIANTs for binding parameters. Each reader takes a fast path when the
 * VARIANT already has the wanted type and otherwise goes through Converted, so a value that cannot
 * be changed reaches the caller as a _com_error. VariantFileTime and FileTimeToDate undo each
 * other to the millisecond, using the shared day-count constants. No function keeps state between
 * calls.
 */
#include "configdb/core/column_values.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/secure_wipe.h"
#include "foundation/string_conversion.h"
#include "foundation/time_convert.h"
#include "platform/com/com_error.h"
#include "platform/com/safearray.h"
#include "platform/win32/codepage.h"

namespace {

// Changes a copy and leaves the caller's VARIANT untouched; the result is a temporary, so callers
// read its member within the same full expression, before it is destroyed.
_variant_t Converted(const VARIANT& value, VARTYPE type) {
  _variant_t out;
  const HRESULT hr = VariantChangeType(&out, &value, 0, type);
  if (FAILED(hr)) _com_issue_error(hr);
  return out;
}

// An OLE date counts days from 1899-12-30, which is this many days after
// the FILETIME origin (1601-01-01); its fraction is the time of day, a
// positive part even for a negative date.
constexpr std::int64_t kMillisecondsPerDay = 86400000;
// A FILETIME tick is 100 nanoseconds, so one millisecond is 10000 ticks.
constexpr std::int64_t kTicksPerMillisecond = 10000;
constexpr std::int64_t kFileTimeDaysBeforeOleOrigin = 109205;
// 0100-01-01 and 9999-12-31, the dates an OLE date may hold.
constexpr std::int64_t kFirstOleDay = -657434;
constexpr std::int64_t kLastOleDay = 2958465;

}  // namespace

FILETIME VariantFileTime(const VARIANT& value) {
  const DATE date = value.vt == VT_DATE ? value.date : Converted(value, VT_DATE).date;
  const double whole = std::trunc(date);
  // The fraction is always added: -1.25 (1899-12-29 06:00) truncates to -1 and adds 0.25 as
  // 21600000 ms, giving 109204 days and six hours after 1601; subtracting it would land at 18:00 a
  // day earlier.
  const std::int64_t milliseconds = static_cast<std::int64_t>(whole) * kMillisecondsPerDay +
                                    std::llround(std::fabs(date - whole) * kMillisecondsPerDay) +
                                    kFileTimeDaysBeforeOleOrigin * kMillisecondsPerDay;
  // Instants at or before the FILETIME origin give zero or fewer milliseconds and become the zero
  // FILETIME, not a wrapped unsigned count.
  const std::uint64_t ticks = milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds * kTicksPerMillisecond) : 0;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool FileTimeToDate(const FILETIME& time, DATE* out) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // Ticks above INT64_MAX would turn negative in the signed cast below, so they are refused first.
  if (ticks > static_cast<std::uint64_t>(INT64_MAX)) return false;
  const std::int64_t milliseconds = static_cast<std::int64_t>(ticks) / kTicksPerMillisecond -
                                    kFileTimeDaysBeforeOleOrigin * kMillisecondsPerDay;
  std::int64_t day = milliseconds / kMillisecondsPerDay;
  // Division truncates toward zero, so a negative remainder moves into the previous day: -64800000
  // ms gives day 0 and -64800000, corrected to day -1 and 21600000, a quarter day.
  std::int64_t ofDay = milliseconds % kMillisecondsPerDay;
  if (ofDay < 0) {
    --day;
    ofDay += kMillisecondsPerDay;
  }
  if (day < kFirstOleDay || day > kLastOleDay) return false;
  const double fraction = static_cast<double>(ofDay) / kMillisecondsPerDay;
  *out = day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
  return true;
}

std::int32_t VariantInt(const VARIANT& value) { return value.vt == VT_I4 ? value.lVal : Converted(value, VT_I4).lVal; }

std::int16_t VariantShort(const VARIANT& value) {
  return value.vt == VT_I2 ? value.iVal : Converted(value, VT_I2).iVal;
}

std::int64_t VariantTime(const VARIANT& value) {
  return VariantDateToTime(value.vt == VT_DATE ? value.date : Converted(value, VT_DATE).date);
}

std::wstring VariantWide(const VARIANT& value) {
  if (value.vt == VT_BSTR) {
    // The length comes from SysStringLen, so embedded nulls are kept.
    return value.bstrVal != nullptr ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
  }
  const _variant_t text = Converted(value, VT_BSTR);
  return text.bstrVal != nullptr ? std::wstring(text.bstrVal, SysStringLen(text.bstrVal)) : std::wstring();
}

std::string VariantNarrow(const VARIANT& value) {
  if (value.vt == VT_BSTR && value.bstrVal != nullptr) {
    // Plain ASCII (most names and addresses) is its own narrow text in an
    // ANSI code page that keeps ASCII; the conversion stops at a null.
    const wchar_t* text = value.bstrVal;
    const wchar_t* end = text + SysStringLen(value.bstrVal);
    if (std::all_of(text, end, [](wchar_t c) { return c >= 0 && c < 0x80; }) && AnsiCodePageKeepsAscii()) {
      // The range constructor copies each UTF-16 unit below 0x80 into one char.
      return std::string(text, std::find(text, end, L'\0'));
    }
  }
  return ToNarrowString(VariantWide(value), CP_ACP);
}

std::string WipedVariantNarrow(VARIANT& value) {
  std::wstring wide = VariantWide(value);
  std::string narrow = ToNarrowString(wide, CP_ACP);
  // Wiping follows the narrowing, so the returned string is the caller's to wipe; the BSTR is
  // overwritten in place and keeps its length.
  SecureWipe(wide.data(), wide.size() * sizeof(wchar_t));
  if (value.vt == VT_BSTR && value.bstrVal != nullptr) {
    SecureWipe(value.bstrVal, SysStringLen(value.bstrVal) * sizeof(wchar_t));
  }
  return narrow;
}

const wchar_t* VariantWideText(const VARIANT& value, std::wstring* converted) {
  // The BSTR's own buffer is returned and *converted is left alone; only other types fill it.
  if (value.vt == VT_BSTR) return value.bstrVal != nullptr ? value.bstrVal : L"";
  *converted = VariantWide(value);
  return converted->c_str();
}

bool VariantBytes(const VARIANT& value, const std::uint8_t** data, std::uint32_t* count) {
  *data = nullptr;
  *count = 0;
  // Only a one-dimensional byte SAFEARRAY counts; the outputs were already reset, so false leaves
  // a null pointer and a zero count.
  if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == nullptr || SafeArrayGetDim(value.parray) != 1) return false;
  *data = static_cast<const std::uint8_t*>(value.parray->pvData);
  *count = value.parray->rgsabound[0].cElements;
  return true;
}

_variant_t BytesVariant(const void* data, std::uint32_t length) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, length);
  if (array == nullptr) _com_issue_error(E_OUTOFMEMORY);
  // With zero length nothing is copied, so `data` may then be null.
  if (length != 0) std::memcpy(array->pvData, data, length);
  VARIANT raw;
  VariantInit(&raw);
  raw.vt = VT_ARRAY | VT_UI1;
  raw.parray = array;
  // Passing false attaches `raw` instead of copying it, so the returned value owns the array and
  // destroys it.
  return _variant_t(raw, false);
}
