// Homes fixture: a clock and a log throttle written by hand in a product source.
#include <chrono>
#include <ctime>
#include <functional>

// A clock and a throttled line of its own instead of their home's.
struct Ticker
{
    std::function<std::chrono::steady_clock::time_point()> now;
};

bool warningDue(time_t now)
{
    static time_t lastWarning = 0;
    if (now - lastWarning < 60)
    {
        return false;
    }
    lastWarning = now;
    return true;
}
