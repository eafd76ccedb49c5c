// The request id a kdb.sock client puts after a changing request's NUL.
#pragma once

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include <socket_vocabulary/kdb_vocabulary.h>

namespace kdb_vocabulary
{
// Unique among the daemon's clients: a random part drawn once, the process and a count, in
// kRequestIdDigits and within kRequestIdMax.
inline std::string nextRequestId()
{
    static const uint64_t drawn = []
    {
        uint64_t value = 0;
        if (getrandom(&value, sizeof(value), 0) != sizeof(value))
        {
            value = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
        }
        return value;
    }();
    static std::atomic<uint64_t> counter {0};
    char id[kRequestIdMax + 1];
    snprintf(id, sizeof(id), "%016" PRIx64 "-%x-%" PRIx64, drawn, static_cast<unsigned>(getpid()), ++counter);
    return id;
}
} // namespace kdb_vocabulary
