// PagerNotify: the advise sink a device object registers with the user's
// message store for changes to its configuration message; each call of
// OnNotify is passed on to the device object, which tells its listener.
//
// The sink does not point at the device object directly: both share a
// NotifyGate. Closing the object detaches the gate (no later callback
// reaches the object), and the object's destructor waits on the gate until
// no callback that had already passed it is still running, since the
// messaging library never waits for a callback in progress.
//
// Threads: OnNotify runs on the messaging library's dispatcher thread; the
// gate may be used from any thread. A listener must not destroy the device
// object from inside its own callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/mapi/mapi.h"

class PagerImp;

class NotifyGate {
 public:
  // Lets callbacks through to `pager` (null: to nothing).
  void Attach(PagerImp* pager);
  void Detach() { Attach(nullptr); }
  // The object callbacks may reach, counted as in flight until Leave; null
  // when detached (then no Leave).
  PagerImp* Enter();
  void Leave();
  // Returns once no callback is in flight.
  void WaitIdle();

 private:
  std::mutex lock_;
  std::condition_variable idle_;
  PagerImp* pager_ = nullptr;
  int inFlight_ = 0;
};

class PagerNotify final : public IMAPIAdviseSink {
 public:
  PagerNotify(std::shared_ptr<NotifyGate> gate, std::int32_t cookie) : gate_(std::move(gate)), cookie_(cookie) {}
  PagerNotify(const PagerNotify&) = delete;
  PagerNotify& operator=(const PagerNotify&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // Tells the device object, when the gate lets it through; always 0.
  ULONG OnNotify(ULONG count, LPNOTIFICATION notifications) override;

 private:
  ~PagerNotify() = default;

  std::shared_ptr<NotifyGate> gate_;
  std::int32_t cookie_;
  std::atomic<std::int32_t> refCount_{0};
};
