// The state of a route or a test session, numbered as the engine API reports it.
#pragma once
#include <cstdint>

namespace router
{
// State of a route or a test session, numbered as the engine API's State.
enum class State : std::uint8_t
{
    UNKNOWN = 0,
    DISABLED = 1,
    ENABLED = 2
};
} // namespace router
