// The I/O helpers of io.cpp, private to the socket library.
#pragma once
// Whole-buffer send shared by the framed and sized senders.
#include <cstddef>
#include <sys/types.h>

// Sends all count bytes, continuing after short sends and EINTR, without
// raising SIGPIPE; the bytes sent, which is less than count only with errno set.
size_t tv_send_all(int sock, const void* buf, size_t count);

struct sockaddr;

// connect() that, when a signal interrupts it, waits for the connection it left
// running and reports that one's outcome; 0 or -1 with errno.
int tv_connect(int sock, const struct sockaddr* addr, unsigned int length);

// Closes the descriptor keeping the errno of the call that failed; returns code.
int tv_close_keep_errno(int fd, int code);
