#include "tool/interruption.h"

#include <cstring>

namespace {

// Written by the handler only, and only while it is 0.
volatile sig_atomic_t caughtSignal = 0;

void Record(int signal) {
  if (caughtSignal == 0) {
    caughtSignal = signal;
  } else if (signal != SIGPIPE) {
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
  caughtSignal = 0;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction deferred {};
    deferred.sa_handler = Record;
    // Each handler runs with the others held, so that of two signals at
    // once the second always finds the first recorded.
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

int DeferredInterruptions::Caught() const { return caughtSignal; }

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
