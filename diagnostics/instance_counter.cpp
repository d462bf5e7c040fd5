#include "diagnostics/instance_counter.h"

#include <atomic>

#include "foundation/critical_section.h"

namespace {

std::atomic<LONG> instances{0};
// Under CountersLock().
SharedDiagnosticsObject* sharedObject = nullptr;

// Built by the first counter, before that counter is complete, so that it
// is destroyed after the last one.
CriticalSection& CountersLock() {
  static CriticalSection lock;
  return lock;
}

}  // namespace

InstanceCounter::InstanceCounter() {
  CountersLock();
  instances.fetch_add(1);
}

InstanceCounter::~InstanceCounter() {
  if (instances.fetch_sub(1) != 1) return;
  ScopedLock hold(&CountersLock());
  if (sharedObject == nullptr) return;
  SharedDiagnosticsObject* object = sharedObject;
  sharedObject = nullptr;
  try {
    object->ShutDown();
  } catch (...) {
    // Exit goes on whatever the object's shut-down raised.
  }
  delete object;
}

LONG InstanceCounter::Count() { return instances.load(); }

bool RegisterSharedDiagnosticsObject(SharedDiagnosticsObject* object) {
  ScopedLock hold(&CountersLock());
  if (sharedObject != nullptr) return false;
  sharedObject = object;
  return true;
}
