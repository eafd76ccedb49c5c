// The process-wide random source and the per-thread hex digit generator.
#include <base/utils/random.hpp>

#include <atomic>
#include <climits>
#include <random>
#include <string_view>
#include <stdexcept>
#include <string>

#include <openssl/err.h>
#include <openssl/rand.h>

namespace base::utils
{
namespace
{
// A function-local static is built on first use, so callers that run during static initialization
// already find RAND_bytes in place.
std::atomic<RandomSource>& currentSource()
{
    static std::atomic<RandomSource> source {&RAND_bytes};
    return source;
}
} // namespace

void fillRandom(void* buffer, std::size_t length)
{
    // The source takes its length as an int, so a larger size must be stopped before the cast
    // below.
    if (length > static_cast<std::size_t>(INT_MAX))
    {
        throw std::runtime_error("fillRandom: requested size exceeds INT_MAX");
    }
    if (length == 0)
    {
        return;
    }

    // Old entries in this thread's OpenSSL error queue would otherwise be reported as the cause of
    // a failure here.
    ERR_clear_error();
    const auto source = currentSource().load(std::memory_order_acquire);
    if (source(static_cast<unsigned char*>(buffer), static_cast<int>(length)) != 1)
    {
        char text[256] = {};
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
        ERR_clear_error();
        throw std::runtime_error(std::string("fillRandom: the random source failed: ") + text);
    }
}

// Returns the source that was active, so a test can put it back afterwards; null selects
// RAND_bytes.
RandomSource TEST_setRandomSource(RandomSource source)
{
    return currentSource().exchange(source != nullptr ? source : &RAND_bytes, std::memory_order_acq_rel);
}

std::string randomHexDigits(std::size_t count)
{
    static constexpr std::string_view kHex = "0123456789abcdef";
    // One generator per thread, seeded once on its first call, needs no lock.
    thread_local std::mt19937 generator {std::random_device("default")()};
    // Both bounds are inclusive, hence the size minus one: indexes 0 to 15.
    std::uniform_int_distribution<std::size_t> digit(0, kHex.size() - 1);
    std::string digits(count, '0');
    for (auto& c : digits)
    {
        c = kHex[digit(generator)];
    }
    return digits;
}
} // namespace base::utils
