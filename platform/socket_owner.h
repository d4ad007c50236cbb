#pragma once
// Who is at the other end of a TCP connection made on this machine: the kernel's socket
// diagnostics (sock_diag, inet_diag) find the peer's socket by the connection's addresses and
// ports and name the user that owns it. IPv4 and IPv6; an IPv4-mapped IPv6 address counts as the
// IPv4 address it carries. Works in the calling thread's network namespace; needs no privilege.

#include <cstdint>
#include <system_error>

namespace tavrel::platform {

// The user id (as the caller's user namespace sees it) owning the socket at the other end of
// the connected TCP socket `fd`. Errors: ENOTCONN for a socket without a peer, EPROTONOSUPPORT
// for one that is not TCP over IPv4 or IPv6, ENOENT when no open socket of this namespace is at
// that end (it is on another machine, or has gone: also one its process has closed, which the
// kernel keeps as an orphan that no user owns), else what the kernel said. `uid` is left
// unchanged on an error.
std::error_code tcpPeerOwner(int fd, std::uint32_t& uid);

} // namespace tavrel::platform
