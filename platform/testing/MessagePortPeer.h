#pragma once
// The receiving side of a message port, for tests and benchmarks: one read from the connection
// with the descriptors that came with it.
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace peer
{

// Bytes read (0 at the end of the stream, negative on error); descriptors are appended to fds and
// are the caller's to close.
inline ssize_t receiveWithDescriptors(int conn, char* buffer, size_t size, std::vector<int>* fds)
{
    char control[CMSG_SPACE(sizeof(int) * 8)];
    iovec iov{buffer, size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(conn, &msg, MSG_CMSG_CLOEXEC);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n > 0 && c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                fds->push_back(fd);
            }
    return n;
}

} // namespace peer
