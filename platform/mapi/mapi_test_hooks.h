// Failures a real profile cannot be made to produce, for tests of the code
// that calls the messaging interface: running out of memory, a call that
// fails with a chosen result, a call held at its start until the test lets
// it go on (so that a test can put another thread's work at a chosen point),
// and a clock set apart from the system's. Not for production code.
//
// A call is named by its interface and method as declared
// ("IMAPITable::Restrict", "IMAPIProp::SaveChanges" for every property
// object, "IAddrBook::ResolveName") or by its function name
// ("MAPIInitialize", "MAPILogonEx", "HrQueryAllRows"). A failed call returns
// at once, doing nothing, and the object's GetLastError describes it.
//
// Thread safety: any thread; a rule is seen by every thread at once. Clear
// the rules before the test ends (ClearMapiFailuresForTesting).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/mapi/mapi.h"

// After `skip` more allocations that succeed, the next `count`
// (MAPIAllocateBuffer and MAPIAllocateMore, the library's own included) fail
// with MAPI_E_NOT_ENOUGH_MEMORY.
void FailMapiAllocationsForTesting(ULONG skip, ULONG count);

// After `skip` calls of `call` that run normally, the next `count` return
// `result`. A new rule for the same call replaces the old one.
void FailMapiCallForTesting(const char* call, HRESULT result, ULONG skip = 0,
                            ULONG count = 0xFFFFFFFFu);

// After `skip` calls of `call` that run normally, the next one waits at its
// start, before it does anything (a method holding its object's session,
// so that the session's other calls wait too), until
// ReleaseMapiCallForTesting(call). The failure rules of the call apply once
// it goes on. Set a new hold of a call only after the previous one was
// released; while one call is held, other calls of the same name run
// normally.
void HoldMapiCallForTesting(const char* call, ULONG skip = 0);

// Waits until a call held by HoldMapiCallForTesting(call) is waiting; false
// when none came within `limit`.
bool WaitForHeldMapiCallForTesting(const char* call, std::chrono::milliseconds limit);

// Lets the held call of `call` go on, or drops the hold when none came yet.
void ReleaseMapiCallForTesting(const char* call);

// Shifts the times the stand-in stamps on folders and messages (creation
// and modification) by `seconds` from the system's clock; 0 ends the shift.
void ShiftMapiClockForTesting(std::int64_t seconds);

// Removes every rule of every kind, lets held calls go on and ends a shift
// of the clock.
void ClearMapiFailuresForTesting();
