#include <shared/time_op.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <shared/debug_op.h>

char* w_get_timestamp(time_t time)
{
    constexpr size_t kSize = 128;
    char* out = static_cast<char*>(calloc(kSize, 1));
    if (out == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    struct tm local {};
    localtime_r(&time, &local);
    snprintf(out,
             kSize,
             "%d/%02d/%02d %02d:%02d:%02d",
             local.tm_year + 1900,
             local.tm_mon + 1,
             local.tm_mday,
             local.tm_hour,
             local.tm_min,
             local.tm_sec);
    return out;
}
