// Finding a session's socket among the process's, over TCP on 127.0.0.1.
#include "platform/ado/session_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ado::backend {
namespace {

// The port of either end of an IPv4 socket, its own or its peer's; -1 when the query fails.
int PortOf(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return rc == 0 ? ntohs(address.sin_port) : -1;
}

class SessionSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zeroed address leaves port 0, so bind takes a free port on loopback; Connect reads it
    // back with getsockname.
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
  }
  void TearDown() override {
    // An fd is closed only if the test left it open; a test that closes one earlier resets it to
    // -1.
    for (int fd : {client_, accepted_, listener_}) {
      if (fd >= 0) close(fd);
    }
  }

  // A connection to the listener: the client's end made as `flags` say,
  // the listener's end as accept makes it (blocking, inherited on exec).
  void Connect(int flags) {
    client_ = socket(AF_INET, SOCK_STREAM | flags, 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    const int rc = connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A non-blocking connect returns EINPROGRESS, and the poll for POLLOUT waits up to 30 seconds
    // for it to finish.
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    pollfd connected{client_, POLLOUT, 0};
    ASSERT_EQ(poll(&connected, 1, 30000), 1);
    // The connection is complete, so accept returns at once.
    accepted_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(accepted_, 0);
  }

  int listener_ = -1;
  int client_ = -1;
  int accepted_ = -1;
};

// Of the sockets opened since the snapshot, only a connected, non-blocking
// one closed on exec is a driver's; none is when the client is blocking.
TEST_F(SessionSocketTest, FindsTheDriverLikeSocketOpenedSinceTheSnapshot) {
  struct Case {
    const char* name;
    int flags;
    bool found;
  };
  const Case cases[] = {
      {"non-blocking, closed on exec", SOCK_NONBLOCK | SOCK_CLOEXEC, true},
      {"blocking", SOCK_CLOEXEC, false},
      {"inherited on exec", SOCK_NONBLOCK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew in each case, after the previous case closed its sockets.
    const std::vector<std::uint64_t> before = ProcessSockets();
    Connect(c.flags);
    const std::vector<SocketId> found = NewSockets(before);
    if (c.found) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found.front().fd, client_);
    } else {
      EXPECT_TRUE(found.empty());
    }
    // Open before the snapshot: never new.
    EXPECT_TRUE(NewSockets(ProcessSockets()).empty());
    close(client_);
    close(accepted_);
    // Reset so that the next case and TearDown do not close these numbers again.
    client_ = accepted_ = -1;
  }
}

TEST_F(SessionSocketTest, AClaimedSocketBelongsToOneSessionUntilItsClaimGoes) {
  const std::vector<std::uint64_t> before = ProcessSockets();
  Connect(SOCK_NONBLOCK | SOCK_CLOEXEC);
  const std::vector<SocketId> found = NewSockets(before);
  ASSERT_EQ(found.size(), 1u);
  {
    SocketClaim claim = SocketClaim::Make(found.front());
    // Make succeeds only on an inode that no claim yet holds.
    ASSERT_TRUE(claim.Held());
    EXPECT_EQ(claim.fd(), client_);
    // Once claimed, the socket no longer appears as new.
    EXPECT_TRUE(NewSockets(before).empty());
    // A second claim on the same inode comes back empty.
    EXPECT_FALSE(SocketClaim::Make(found.front()).Held());
    // The move hands the inode over without releasing it, so the socket stays hidden.
    SocketClaim moved = std::move(claim);
    EXPECT_FALSE(claim.Held());
    EXPECT_TRUE(moved.Held());
    EXPECT_TRUE(NewSockets(before).empty());
  }
  // The moved claim's destructor released the inode at the end of the block, so the socket is
  // found again.
  EXPECT_EQ(NewSockets(before).size(), 1u);
  EXPECT_FALSE(SocketClaim::Make(SocketId{}).Held());
}

TEST_F(SessionSocketTest, MatchPortsTellsAConnectionByTheServersView) {
  Connect(SOCK_NONBLOCK | SOCK_CLOEXEC);
  // The inodes are arbitrary; MatchPorts reads the ports through the fds alone.
  const SocketId client{client_, 1};
  const SocketId other{accepted_, 2};
  const int local = PortOf(client_, false);
  const int server = PortOf(client_, true);
  EXPECT_EQ(MatchPorts({other, client}, local, server).fd, client_);
  // The accepted end's own port is the server's, so swapping the two ports selects it.
  EXPECT_EQ(MatchPorts({other, client}, server, local).fd, accepted_);
  // No socket has the same port at both ends.
  EXPECT_EQ(MatchPorts({other, client}, local, local).fd, -1);
  EXPECT_EQ(MatchPorts({}, local, server).fd, -1);
}

// An open connection at rest is quiet; bytes nobody asked for, or the
// peer's hang-up, say that the server has ended it.
TEST_F(SessionSocketTest, QuietUntilThePeerSendsOrHangsUp) {
  const std::vector<std::uint64_t> before = ProcessSockets();
  Connect(SOCK_NONBLOCK | SOCK_CLOEXEC);
  const std::vector<SocketId> found = NewSockets(before);
  ASSERT_EQ(found.size(), 1u);
  const SocketClaim claim = SocketClaim::Make(found.front());
  EXPECT_TRUE(claim.Quiet());
  // One byte from the server's end; MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
  ASSERT_EQ(send(accepted_, "E", 1, MSG_NOSIGNAL), 1);
  pollfd arrived{client_, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 30000), 1);
  // Unread data makes poll report POLLIN.
  EXPECT_FALSE(claim.Quiet());
  char byte;
  ASSERT_EQ(recv(client_, &byte, 1, 0), 1);
  // Reading the byte drains the socket, and it is quiet again.
  EXPECT_TRUE(claim.Quiet());
  // Closing the server's end sends end-of-stream, which reads as POLLIN and POLLRDHUP on the
  // client.
  close(accepted_);
  accepted_ = -1;
  ASSERT_EQ(poll(&arrived, 1, 30000), 1);
  EXPECT_FALSE(claim.Quiet());
  // A claim that holds nothing is always quiet.
  EXPECT_TRUE(SocketClaim().Quiet());
}

}  // namespace
}  // namespace ado::backend
