/*
 * Resolves `host` with getaddrinfo, asking only for IPv4 stream results, and turns each address
 * into dotted text. A failed look-up becomes a Winsock code through WinsockFromResolver.
 */
#include "platform/win32/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/win32/error.h"
#include "platform/win32/error_text.h"

BOOL GetHostAddresses(const char* host, std::vector<std::string>* addresses) {
  if (host == nullptr || addresses == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so every failure after this point leaves the list empty.
  addresses->clear();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Asking for one socket type keeps the resolver from listing an address once per type; the find
  // below drops any repeats that remain.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host, nullptr, &hints, &found);
  if (result != 0) {
    SetLastError(win32_internal::WinsockFromResolver(result));
    return FALSE;
  }
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::find(addresses->begin(), addresses->end(), text) == addresses->end()) {
      addresses->push_back(text);
    }
  }
  // Freed before the emptiness check, so the list is released on both return paths.
  freeaddrinfo(found);
  if (addresses->empty()) {
    SetLastError(WSANO_DATA);
    return FALSE;
  }
  return TRUE;
}
