/*
 * Finds a session's socket by listing /proc/self/fd, reading each link of the form socket:[inode],
 * and filtering the results by inode, by socket options and by ports. All claims live in one
 * process-wide set of inodes behind a mutex. ProcessSockets takes a sorted snapshot, and
 * NewSockets must get that same snapshot back after the connect. MatchPorts then narrows several
 * candidates using getsockname and getpeername. SocketClaim::Make inserts into the set and Release
 * erases from it, so NewSockets skips any inode that a live claim holds.
 */
#include "platform/ado/session_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace ado::backend {
namespace {

// The claimed sockets' inodes (never destroyed: sessions may close at exit).
struct Claims {
  // Guards inodes; Claimed, Make and Release each take it for one lookup or change.
  std::mutex mutex;
  std::set<std::uint64_t> inodes;
};

Claims& TheClaims() {
  // The function-local static is initialised once, even when the first calls come from several
  // threads at once.
  static Claims* claims = new Claims();
  return *claims;
}

bool Claimed(std::uint64_t inode) {
  Claims& claims = TheClaims();
  std::lock_guard<std::mutex> lock(claims.mutex);
  return claims.inodes.count(inode) != 0;
}

// Calls `each` (fd, inode) for every open socket of the process.
template <typename Each>
void ForEachSocket(Each each) {
  // When /proc cannot be read, the callback never runs, so ProcessSockets and NewSockets return
  // empty.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  // The directory stream holds an fd of its own, which shows up in the listing and is skipped.
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Rejects ".", ".." and any name that is not wholly a number.
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    char link[64] = {};
    // readlinkat does not terminate the text it writes; the buffer is zeroed and given one byte
    // less, so the link always ends in a NUL.
    const ssize_t length = readlinkat(own, entry->d_name, link, sizeof link - 1);
    constexpr char kPrefix[] = "socket:[";
    if (length <= 0 || std::strncmp(link, kPrefix, sizeof kPrefix - 1) != 0) continue;
    // For "socket:[4021]" parsing starts after the prefix and stops at the ']', giving 4021.
    const std::uint64_t inode = std::strtoull(link + sizeof kPrefix - 1, nullptr, 10);
    each(static_cast<int>(fd), inode);
  }
  closedir(dir);
}

// A connected stream socket, non-blocking and closed on exec: what the
// PostgreSQL driver connects with.
bool LooksLikeDriverSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  // A getsockopt failure, as for an fd that is no socket, or any non-stream type is rejected;
  // getpeername then fails for unconnected and listening sockets.
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
  sockaddr_storage peer{};
  length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  const int status = fcntl(fd, F_GETFL);
  const int flags = fcntl(fd, F_GETFD);
  // A failing fcntl returns -1, which counts as not matching.
  return status >= 0 && (status & O_NONBLOCK) != 0 && flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// The TCP port of an address; -1 for any other kind.
int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

}  // namespace

std::vector<std::uint64_t> ProcessSockets() {
  std::vector<std::uint64_t> inodes;
  ForEachSocket([&inodes](int, std::uint64_t inode) { inodes.push_back(inode); });
  // Sorted so that NewSockets can look inodes up with binary_search.
  std::sort(inodes.begin(), inodes.end());
  return inodes;
}

std::vector<SocketId> NewSockets(const std::vector<std::uint64_t>& before) {
  std::vector<SocketId> found;
  ForEachSocket([&](int fd, std::uint64_t inode) {
    // `before` must be ascending, as ProcessSockets returns it; Claimed takes the mutex once for
    // each socket checked.
    if (std::binary_search(before.begin(), before.end(), inode) || Claimed(inode)) return;
    if (LooksLikeDriverSocket(fd)) found.push_back(SocketId{fd, inode});
  });
  return found;
}

SocketId MatchPorts(const std::vector<SocketId>& candidates, int localPort, int peerPort) {
  for (const SocketId& socket : candidates) {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        getpeername(socket.fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        PortOf(local) == localPort && PortOf(peer) == peerPort) {
      // The first candidate whose ports both match wins. A socket whose address queries fail, or
      // whose family is neither IPv4 nor IPv6 (port -1), is passed over.
      return socket;
    }
  }
  return SocketId{};
}

SocketClaim SocketClaim::Make(SocketId socket) {
  SocketClaim claim;
  if (socket.fd < 0) return claim;
  Claims& claims = TheClaims();
  std::lock_guard<std::mutex> lock(claims.mutex);
  // insert reports false when the inode is already in the set, and the claim then stays empty; of
  // two concurrent Makes on one socket, only one holds it.
  if (claims.inodes.insert(socket.inode).second) claim.id_ = socket;
  return claim;
}

SocketClaim::~SocketClaim() { Release(); }

// The source is emptied so that its destructor erases nothing.
SocketClaim::SocketClaim(SocketClaim&& other) noexcept : id_(other.id_) { other.id_ = SocketId{}; }

SocketClaim& SocketClaim::operator=(SocketClaim&& other) noexcept {
  // Without this check, a self-move would release the claim and then copy back the emptied id.
  if (this != &other) {
    Release();
    id_ = other.id_;
    other.id_ = SocketId{};
  }
  return *this;
}

void SocketClaim::Release() {
  if (!Held()) return;
  Claims& claims = TheClaims();
  std::lock_guard<std::mutex> lock(claims.mutex);
  claims.inodes.erase(id_.inode);
  // Clearing the id makes any later Release, such as the destructor's after a move-assignment, do
  // nothing.
  id_ = SocketId{};
}

bool SocketClaim::Quiet() const {
  if (!Held()) return true;
  pollfd watched{id_.fd, POLLIN | POLLPRI | POLLRDHUP, 0};
  // A timeout of 0 returns at once. Readable or urgent data, the peer's shutdown (POLLRDHUP), or
  // the error and hang-up that poll always reports give 1; a failing poll gives -1. Both count as
  // not quiet.
  return poll(&watched, 1, 0) == 0;
}

}  // namespace ado::backend
