// The next number without a small odd divisor, for sizing the hash tables.
#include <shared/prime_op.h>

uint32_t w_next_prime(uint32_t n)
{
    uint64_t candidate = n % 2 == 0 ? static_cast<uint64_t>(n) + 1 : n;
    if (candidate <= 5)
    {
        return static_cast<uint32_t>(candidate);
    }
    for (; candidate <= UINT32_MAX; candidate += 2)
    {
        bool prime = true;
        // No odd divisor up to the square root means none up to half the candidate either.
        for (uint64_t divisor = 3; divisor * divisor <= candidate; divisor += 2)
        {
            if (candidate % divisor == 0)
            {
                prime = false;
                break;
            }
        }
        if (prime)
        {
            return static_cast<uint32_t>(candidate);
        }
    }
    return 0;
}
