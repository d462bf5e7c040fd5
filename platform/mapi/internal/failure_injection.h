// The library's side of the test hooks (platform/mapi/mapi_test_hooks.h):
// each entry point asks whether a rule makes it fail or holds it, and the
// clock asks for a shift. While no rule is set each question costs one
// relaxed atomic load. Internal to platform/mapi; any thread.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

namespace mapi_internal {

// The result a rule chose for this call of `call`, or 0 to run normally.
HRESULT InjectedFailure(const char* call);

// True when a rule makes this allocation fail.
bool InjectedAllocationFailure();

// What a test added to the system's clock, in 100-nanosecond units.
std::int64_t InjectedClockShift();

}  // namespace mapi_internal
