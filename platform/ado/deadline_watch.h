// The client side of a request's time limit. The server enforces a
// command's time-out itself, so a server that does not answer at all (its
// processes stopped, its host hung behind a kernel that still acknowledges
// the traffic) would keep a driver waiting for ever. A session that runs a
// request on a socket it knows (session_socket.h) watches the socket for the
// request's duration; when the request is still running at its deadline,
// the socket is shut down both ways, which makes a driver blocked on it
// return at once with a lost connection. The session then reports the
// time-out and is never used again.
//
// One thread serves the process (made at the first watch, kept until exit);
// it sleeps until the earliest deadline, and a watch costs a lock and a
// link. Time is this layer's clock (clock.h); a DeadlineWatch made without
// its thread expires only when told to (Expire), which tests drive with a
// clock of their own.
//
// Thread safety: any thread may start and stop its own watches at once; a
// Watch belongs to the thread that started it and must be stopped before it
// goes (Watching does both). Standard types only.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/ado/clock.h"

namespace ado::backend {

class DeadlineWatch {
 public:
  class Watch {
   public:
    Watch() = default;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    friend class DeadlineWatch;
    Watch* prev_ = nullptr;
    Watch* next_ = nullptr;
    int fd_ = -1;
    Clock::time_point deadline_;
    bool linked_ = false;
    bool fired_ = false;
  };

  // `threaded`: a thread of its own expires the watches at their deadlines.
  explicit DeadlineWatch(bool threaded);
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // Watches socket `fd` until Stop; `watch` must not be watched already.
  void Start(Watch* watch, int fd, Clock::time_point deadline);
  // Ends the watch: true when its deadline came first and the socket was
  // shut down. The socket is never touched after Stop returns.
  bool Stop(Watch* watch);
  // Shuts down the sockets of the watches due at `now` and ends those
  // watches; returns the earliest deadline left (time_point::max() when
  // none).
  Clock::time_point Expire(Clock::time_point now);

  // The process's, with its thread.
  static DeadlineWatch& Shared();

 private:
  void Run();
  Clock::time_point ExpireLocked(Clock::time_point now);
  void Unlink(Watch* watch);

  const bool threaded_;
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  // When the thread means to wake next (max: only when told).
  Clock::time_point wakeAt_ = Clock::time_point::max();
  Watch* first_ = nullptr;
};

// A watch for the length of a scope.
class Watching {
 public:
  Watching(DeadlineWatch& watch, int fd, Clock::time_point deadline) : owner_(&watch) {
    owner_->Start(&watch_, fd, deadline);
  }
  ~Watching() { Stop(); }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
  // Ends the watch (once): whether the socket was shut down.
  bool Stop() {
    if (owner_ == nullptr) return fired_;
    fired_ = owner_->Stop(&watch_);
    owner_ = nullptr;
    return fired_;
  }

 private:
  DeadlineWatch* owner_ = nullptr;
  DeadlineWatch::Watch watch_;
  bool fired_ = false;
};

}  // namespace ado::backend
