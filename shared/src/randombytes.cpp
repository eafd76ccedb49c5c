// Random bytes, numbers and texts from the kernel's source, for the daemons and
// the crypto and network libraries.
#include <shared/randombytes.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <shared/debug_op.h>

#include "alloc_fatal.h"
#include "file_internal.h"

namespace
{
// Fills buffers from one kernel device descriptor, which random_source opens once and randombytes
// reads until the buffer is full; srandom_init and w_random_uint draw on it too. w_random_string
// opens the device itself and returns null on failure, where randombytes ends in fail.
[[noreturn]] void fail()
{
    merror_exit("randombytes failed for all possible methods for accessing random data");
}

int random_source()
{
    // Opened on the first call and then kept; other threads wait while one runs the initialiser. A
    // failed open is kept as well and not tried again.
    static const int fd = []
    {
        int d = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (d < 0)
        {
            d = open("/dev/random", O_RDONLY | O_CLOEXEC);
        }
        return d;
    }();
    return fd;
}
} // namespace

void randombytes(void* buffer, size_t length)
{
    const int fd = random_source();
    if (fd < 0)
    {
        fail();
    }
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    // A signal or a short read is no failure: read on.
    while (done < length)
    {
        const ssize_t n = read(fd, out + done, length - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            fail();
        }
        done += static_cast<size_t>(n);
    }
}

void srandom_init(void)
{
    unsigned int seed = 0;
    randombytes(&seed, sizeof(seed));
    srandom(seed);
}

uint32_t w_random_uint(void)
{
    uint32_t value = 0;
    randombytes(&value, sizeof(value));
    // Leaves 0 to 2147483646: 4294967295 becomes 1.
    return value % 2147483647U;
}

char* w_random_string(void)
{
    constexpr size_t kBytes = 2048;
    file_io::Fd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    char buffer[kBytes];
    if (fd.get() < 0 || read(fd.get(), buffer, kBytes) != static_cast<ssize_t>(kBytes))
    {
        return nullptr;
    }
    // The text ends at the first zero byte, so its length varies and can be 0.
    return tv_dup_view(std::string_view(buffer, strnlen(buffer, kBytes)));
}
