// The IPv4 addresses of a host, as the Winsock host look-up of the system's
// home platform lists them (gethostbyname's h_addr_list, each shown as
// inet_ntoa shows it), over getaddrinfo. Sockets themselves need no
// stand-in: the system uses the POSIX calls.
//
// GetHostAddresses fills *addresses with the dotted addresses of `host` in
// the resolver's order, each once. FALSE with a Winsock code as the last
// error when the look-up fails (WSAHOST_NOT_FOUND, WSATRY_AGAIN,
// WSANO_RECOVERY, WSANO_DATA: platform/win32/error_text.h, which also
// gives their texts), or when the host has no IPv4 address (WSANO_DATA).
//
// Thread safety: any thread (getaddrinfo is thread-safe, unlike the call it
// stands in for).
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

BOOL GetHostAddresses(const char* host, std::vector<std::string>* addresses);
