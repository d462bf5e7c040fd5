// The signals that end a run early, held off while the utility walks the
// users: SIGINT (Ctrl-C), SIGTERM (a scheduler or a shutdown), SIGHUP (the
// terminal went away) and SIGPIPE (the reader of the output went away).
// While a DeferredInterruptions lives, the first such signal is only
// recorded: the walk finishes the user in hand (its check, the report of
// what it wrote, its dump) and then stops at Caught(). A second SIGINT,
// SIGTERM or SIGHUP, whichever signal came first, ends the process at
// once, as the signal would have without it. Writes to a closed pipe then
// fail with EPIPE instead of ending the process, and the handlers restart
// interrupted calls.
//
// A signal the process was started with ignored (nohup, a background job)
// stays ignored.
//
//   DeferredInterruptions interruptions;   // before the walk
//   ... if (interruptions.Caught() != 0) stop after this user ...
//
// One at a time in a process, on the thread that runs the walk; the
// destructor puts back the handling found by the constructor.
#pragma once

#include <signal.h>

#include <array>

class DeferredInterruptions {
 public:
  DeferredInterruptions();
  ~DeferredInterruptions();
  DeferredInterruptions(const DeferredInterruptions&) = delete;
  DeferredInterruptions& operator=(const DeferredInterruptions&) = delete;

  // The first signal caught since construction; 0 when none was.
  int Caught() const;

  // The signal's name as a user knows it ("SIGINT"), for the lines that
  // report the stop.
  static const char* Name(int signal);

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  std::array<struct sigaction, kSignals.size()> previous_{};
  std::array<bool, kSignals.size()> installed_{};
};
