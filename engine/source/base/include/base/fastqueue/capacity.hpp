// The queues' capacity check, for the code that reads queue sizes from configuration.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fastqueue
{
constexpr std::size_t MIN_QUEUE_CAPACITY = 8192;

// Throws std::runtime_error unless capacity is at least MIN_QUEUE_CAPACITY.
std::size_t checkedCapacity(int64_t capacity);
} // namespace fastqueue
