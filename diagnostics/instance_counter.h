// InstanceCounter: static objects of the diagnostics code, built at start-up
// (tool/start_up.h), that share one process-wide count. The destructor that
// takes the count to 0, the last one to run at exit, shuts down the shared
// diagnostics object registered for that moment, if any, and deletes it:
// an object that must outlive every diagnostics user but still be torn
// down before the process ends. Nothing in this system registers one, so
// the last counter only takes and gives back the counters' lock.
//
// The counters' lock is built by the first counter and so outlives every
// counter, whatever order the counters themselves are built in.
//
// Thread safety: counters are built and destroyed on the thread that runs
// start-up and exit; RegisterSharedDiagnosticsObject and Count may be called
// from any thread.
#pragma once

#include "platform/win32/types.h"

class SharedDiagnosticsObject {
 public:
  virtual ~SharedDiagnosticsObject() = default;
  // Called once, by the last counter, right before the object is deleted.
  virtual void ShutDown() = 0;
};

class InstanceCounter {
 public:
  InstanceCounter();
  ~InstanceCounter();
  InstanceCounter(const InstanceCounter&) = delete;
  InstanceCounter& operator=(const InstanceCounter&) = delete;

  // The counters alive.
  static LONG Count();
};

// Puts `object` (owned from then on; not null) in the slot the last counter
// shuts down. False, with `object` left to the caller, when the slot holds
// one already.
bool RegisterSharedDiagnosticsObject(SharedDiagnosticsObject* object);
