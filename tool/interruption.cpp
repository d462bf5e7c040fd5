#include "tool/interruption.h"

#include <atomic>
#include <cstring>

namespace {

// Written by the handler only, and only while it is 0. The handlers of two
// signals can run at once on two threads (the mask each holds the others
// with is its own thread's), so the first is taken with one exchange that
// only one of them can win; a lock-free atomic is safe in a handler.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void Record(int signal) {
  int none = 0;
  if (caughtSignal.compare_exchange_strong(none, signal)) return;
  if (signal != SIGPIPE) {
    // A second stop, of whatever kind the first was, ends the process as
    // the signal would have without the deferral: its default action, once
    // this handler returns and lets it through.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
  }
}

}  // namespace

DeferredInterruptions::DeferredInterruptions() {
  caughtSignal.store(0);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction deferred {};
    deferred.sa_handler = Record;
    // Each handler runs with the others held on its thread, so that a
    // second signal there comes after the first is recorded (on two
    // threads, Record's exchange orders them).
    sigemptyset(&deferred.sa_mask);
    for (const int held : kSignals) sigaddset(&deferred.sa_mask, held);
    // A second SIGPIPE comes with every further write to the closed pipe:
    // it must not end the process while the user in hand is finished.
    deferred.sa_flags = SA_RESTART | (kSignals[i] == SIGPIPE ? 0 : SA_RESETHAND);
    installed_[i] = sigaction(kSignals[i], &deferred, &previous_[i]) == 0;
  }
}

DeferredInterruptions::~DeferredInterruptions() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
  }
}

int DeferredInterruptions::Caught() const { return caughtSignal.load(); }

const char* DeferredInterruptions::Name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "a signal";
  }
}
