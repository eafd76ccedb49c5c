// Helpers of safe_open.cpp, private to the library's file sources.
#pragma once
// The opens behind safe_open.h that the other file modules of this library use as
// they are: flags, and fopen forms that never wait on a FIFO or device.
#include <cstdio>

#include <fcntl.h>

namespace file_io
{
// Non-blocking so that opening a FIFO or device returns at once; the checks after
// the open turn the descriptor blocking again.
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr int kAppendFlags = kCreateFlags | O_APPEND;
constexpr int kReadWriteFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

int clearNonBlocking(int fd);
// Mode "r" or "rb".
bool isReadMode(const char* mode);
// fopen for reading that never waits on a FIFO or device: only a regular file opens.
FILE* fopenRegular(const char* path, const char* mode, int flags = 0);
// fopen "w", "wb" or "a" (created 0666 less the umask) that refuses anything but a regular
// file before truncating it and never waits for a FIFO's reader.
FILE* fopenRegularForWrite(const char* path, const char* mode);
} // namespace file_io
