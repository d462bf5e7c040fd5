// The client-side deadline of a request, over socket pairs: what is shut
// down and when, with a clock of the test's own and with the process's
// watch thread.
#include "platform/ado/deadline_watch.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ado::backend {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Two connected sockets; the test watches the first.
class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0); }
  ~SocketPair() {
    close(ends_[0]);
    close(ends_[1]);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  int watched() const { return ends_[0]; }
  // The watched end was shut down: a read finds the end at once.
  bool ShutDown() const {
    char byte;
    return recv(ends_[0], &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int ends_[2] = {-1, -1};
};

TEST(DeadlineWatch, ShutsDownOnlyTheSocketsWhoseDeadlineHasCome) {
  DeadlineWatch watch(false);
  const Clock::time_point start = Clock::now();
  SocketPair early, late, stopped;
  DeadlineWatch::Watch earlyWatch, lateWatch, stoppedWatch;
  watch.Start(&earlyWatch, early.watched(), start + seconds(1));
  watch.Start(&lateWatch, late.watched(), start + seconds(3));
  watch.Start(&stoppedWatch, stopped.watched(), start + seconds(2));

  EXPECT_EQ(watch.Expire(start), start + seconds(1));
  EXPECT_FALSE(early.ShutDown());
  EXPECT_FALSE(watch.Stop(&stoppedWatch));

  // Exactly at its deadline.
  EXPECT_EQ(watch.Expire(start + seconds(1)), start + seconds(3));
  EXPECT_TRUE(early.ShutDown());
  EXPECT_FALSE(late.ShutDown());

  // A watch stopped before its deadline never touches its socket.
  EXPECT_EQ(watch.Expire(start + seconds(10)), Clock::time_point::max());
  EXPECT_TRUE(late.ShutDown());
  EXPECT_FALSE(stopped.ShutDown());

  EXPECT_TRUE(watch.Stop(&earlyWatch));
  EXPECT_TRUE(watch.Stop(&lateWatch));
  EXPECT_FALSE(watch.Stop(&stoppedWatch));
}

// A watch may be started again once stopped, and stopping it after it fired
// (or twice) keeps telling that it did.
TEST(DeadlineWatch, AWatchIsReusableAndRemembersThatItFired) {
  DeadlineWatch watch(false);
  const Clock::time_point start = Clock::now();
  SocketPair first, second;
  DeadlineWatch::Watch reused;
  watch.Start(&reused, first.watched(), start + seconds(1));
  EXPECT_FALSE(watch.Stop(&reused));
  watch.Start(&reused, second.watched(), start + seconds(1));
  watch.Expire(start + seconds(1));
  EXPECT_FALSE(first.ShutDown());
  EXPECT_TRUE(second.ShutDown());
  EXPECT_TRUE(watch.Stop(&reused));
  EXPECT_TRUE(watch.Stop(&reused));
}

// The process's thread wakes a reader blocked on a socket nobody answers
// at its deadline, also when it was asleep until a later one.
TEST(DeadlineWatch, TheSharedThreadWakesABlockedReaderAtItsDeadline) {
  SocketPair far, blocked;
  Watching farWatch(DeadlineWatch::Shared(), far.watched(), Now() + std::chrono::hours(1));
  const Clock::time_point start = Clock::now();
  Watching watching(DeadlineWatch::Shared(), blocked.watched(), Now() + milliseconds(100));
  // Bounded, so that a watch that never fires fails the test instead of
  // hanging it.
  pollfd wait{blocked.watched(), POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 60000), 1);
  const Clock::duration waited = Clock::now() - start;
  EXPECT_TRUE(watching.Stop());
  EXPECT_TRUE(blocked.ShutDown());
  EXPECT_GE(waited, milliseconds(100));
  EXPECT_LT(waited, seconds(30));
  EXPECT_FALSE(farWatch.Stop());
  EXPECT_FALSE(far.ShutDown());
}

}  // namespace
}  // namespace ado::backend
