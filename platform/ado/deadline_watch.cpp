#include "platform/ado/deadline_watch.h"

#include <sys/socket.h>

#include <system_error>
#include <thread>

namespace ado::backend {

DeadlineWatch::DeadlineWatch(bool threaded) : threaded_(threaded) {}

DeadlineWatch& DeadlineWatch::Shared() {
  // Never destroyed: its thread runs until exit.
  static DeadlineWatch* watch = new DeadlineWatch(true);
  return *watch;
}

void DeadlineWatch::Start(Watch* watch, int fd, Clock::time_point deadline) {
  watch->fd_ = fd;
  watch->deadline_ = deadline;
  watch->fired_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  watch->prev_ = nullptr;
  watch->next_ = first_;
  if (first_ != nullptr) first_->prev_ = watch;
  first_ = watch;
  watch->linked_ = true;
  if (!threaded_) return;
  if (!running_) {
    // Without a thread (none could be made) the watch waits for the next
    // one to make it.
    try {
      std::thread([this] { Run(); }).detach();
      running_ = true;
      wakeAt_ = deadline;
    } catch (const std::system_error&) {
    }
  } else if (deadline < wakeAt_) {
    // Sooner than the thread means to wake: wake it now to sleep less.
    wakeAt_ = deadline;
    wake_.notify_one();
  }
}

bool DeadlineWatch::Stop(Watch* watch) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (watch->linked_) Unlink(watch);
  return watch->fired_;
}

Clock::time_point DeadlineWatch::Expire(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ExpireLocked(now);
}

Clock::time_point DeadlineWatch::ExpireLocked(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  for (Watch* watch = first_; watch != nullptr;) {
    Watch* const following = watch->next_;
    if (watch->deadline_ <= now) {
      // Under the lock, so that the socket cannot be closed (and its number
      // given to another) while it is shut down: its owner has not stopped
      // the watch.
      shutdown(watch->fd_, SHUT_RDWR);
      watch->fired_ = true;
      Unlink(watch);
    } else if (watch->deadline_ < next) {
      next = watch->deadline_;
    }
    watch = following;
  }
  return next;
}

void DeadlineWatch::Unlink(Watch* watch) {
  if (watch->prev_ != nullptr) {
    watch->prev_->next_ = watch->next_;
  } else {
    first_ = watch->next_;
  }
  if (watch->next_ != nullptr) watch->next_->prev_ = watch->prev_;
  watch->prev_ = watch->next_ = nullptr;
  watch->linked_ = false;
}

void DeadlineWatch::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Clock::time_point now = Now();
    wakeAt_ = ExpireLocked(now);
    if (wakeAt_ == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_for(lock, wakeAt_ - now);
    }
  }
}

}  // namespace ado::backend
