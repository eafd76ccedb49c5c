// The minimum capacity check of the queues.
#include <base/fastqueue/capacity.hpp>

#include <stdexcept>
#include <string>

namespace fastqueue
{
std::size_t checkedCapacity(int64_t capacity)
{
    // Must come before the cast below: -1 as std::size_t is a huge number and would pass the
    // minimum check. Zero is refused here too, with its own message.
    if (capacity <= 0)
    {
        throw std::runtime_error("The capacity of the queue must be greater than 0");
    }
    if (static_cast<std::size_t>(capacity) < MIN_QUEUE_CAPACITY)
    {
        throw std::runtime_error("The capacity of the queue must be at least " + std::to_string(MIN_QUEUE_CAPACITY)
                                 + " elements");
    }
    return static_cast<std::size_t>(capacity);
}
} // namespace fastqueue
