/*
 * Implements the gate's count of callbacks in flight, held under one mutex, and the sink's COM
 * reference counting. OnNotify enters the gate, passes its cookie to the device object and leaves,
 * so once WaitIdle returns no passed-on call is still running.
 */
#include "device/pager_notify.h"

#include "device/pager_imp.h"

void NotifyGate::Attach(PagerImp* pager) {
  std::lock_guard<std::mutex> hold(lock_);
  pager_ = pager;
}

PagerImp* NotifyGate::Enter() {
  std::lock_guard<std::mutex> hold(lock_);
  if (pager_ != nullptr) ++inFlight_;
  return pager_;
}

void NotifyGate::Leave() {
  std::lock_guard<std::mutex> hold(lock_);
  // Only the Leave that brings the count to zero wakes WaitIdle.
  if (--inFlight_ == 0) idle_.notify_all();
}

void NotifyGate::WaitIdle() {
  std::unique_lock<std::mutex> hold(lock_);
  idle_.wait(hold, [this] { return inFlight_ == 0; });
}

HRESULT PagerNotify::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IID_IMAPIAdviseSink) {
    *object = static_cast<IMAPIAdviseSink*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG PagerNotify::AddRef() { return static_cast<ULONG>(++refCount_); }

ULONG PagerNotify::Release() {
  const std::int32_t count = --refCount_;
  // The count starts at 0, so the sink lives as long as AddRef calls outnumber Release calls.
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

ULONG PagerNotify::OnNotify(ULONG, LPNOTIFICATION) {
  PagerImp* pager = gate_->Enter();
  if (pager == nullptr) return 0;
  pager->OnMailboxChange(cookie_);
  gate_->Leave();
  return 0;
}
