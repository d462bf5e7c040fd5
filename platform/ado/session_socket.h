// The socket beneath a database session: found among the process's sockets
// when the session connects, looked at before a request goes out, and shut
// down when a request overruns its time (deadline_watch.h).
//
// The ODBC drivers do not say which socket a connection uses. A session
// finds its own as the socket that appeared while it connected
// (ProcessSockets before the connect, NewSockets after it): a connected
// stream socket, non-blocking and closed on exec as the PostgreSQL driver
// makes it, that no other session has claimed. When other threads connected
// at the same time, more than one may qualify, and the session tells its own
// by the two ports the server sees (MatchPorts). A claimed socket belongs to
// one session until its SocketClaim goes; the claims are keyed by the
// socket's inode, which no other socket takes while it is open.
//
// Quiet tells, without sending anything, whether a connection at rest is
// still open: a server that ended it (a restart, an administrator) left a
// hang-up or unread bytes behind, which nothing else sends to an idle
// session.
//
// Linux only (/proc/self/fd). Standard types only, so that the ODBC
// backend's files can include it. Any thread; the claims are locked.
#pragma once

#include <cstdint>
#include <vector>

namespace ado::backend {

struct SocketId {
  int fd = -1;
  std::uint64_t inode = 0;
};

// The inodes of the process's open sockets, ascending.
std::vector<std::uint64_t> ProcessSockets();

// The sockets opened since `before` (ProcessSockets) that a driver may have
// connected a session with and that no session has claimed.
std::vector<SocketId> NewSockets(const std::vector<std::uint64_t>& before);

// The socket of `candidates` whose own port is `localPort` and whose peer's
// is `peerPort`: a connection as the server sees it. fd -1 when none is.
SocketId MatchPorts(const std::vector<SocketId>& candidates, int localPort, int peerPort);

class SocketClaim {
 public:
  SocketClaim() = default;
  // Claims `socket` for one session; an empty claim when another session
  // holds it or `socket` is none.
  static SocketClaim Make(SocketId socket);
  ~SocketClaim();
  SocketClaim(SocketClaim&& other) noexcept;
  SocketClaim& operator=(SocketClaim&& other) noexcept;
  SocketClaim(const SocketClaim&) = delete;
  SocketClaim& operator=(const SocketClaim&) = delete;

  bool Held() const { return id_.fd >= 0; }
  int fd() const { return id_.fd; }
  // Nothing to read and no hang-up: the state of an open connection at rest.
  bool Quiet() const;

 private:
  void Release();
  SocketId id_;
};

}  // namespace ado::backend
