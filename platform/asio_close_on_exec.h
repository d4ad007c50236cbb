#pragma once
// Asio sockets with close-on-exec from the first moment: Asio opens with socket() and accepts
// with accept(), which leave a window in which a child started by anyone would inherit the
// descriptor. These open and accept through the calls that take the flag and hand the
// descriptor to Asio.

#include <boost/system/error_code.hpp>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace tavrel::platform {

// Opens `socket` (an Asio socket or acceptor, closed) for `protocol`, as its open() would.
template <typename Socket, typename Protocol>
void openCloseOnExec(Socket& socket, const Protocol& protocol, boost::system::error_code& error)
{
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        error.assign(errno, boost::system::system_category());
        return;
    }
    socket.assign(protocol, fd, error);
    if (error)
        ::close(fd);
}

// Takes one waiting connection of `acceptor` into `peer`, a closed socket, once an async_wait for
// reading has reported the acceptor ready. The acceptor must be non-blocking: a connection that
// went away meanwhile gives EAGAIN (wait again) instead of a stalled thread.
template <typename Acceptor, typename Socket>
void acceptCloseOnExec(Acceptor& acceptor, Socket& peer, boost::system::error_code& error)
{
    int fd;
    do
        fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error.assign(errno, boost::system::system_category());
        return;
    }
    const auto local = acceptor.local_endpoint(error);
    if (!error)
        peer.assign(local.protocol(), fd, error);
    if (error)
        ::close(fd);
}

} // namespace tavrel::platform
