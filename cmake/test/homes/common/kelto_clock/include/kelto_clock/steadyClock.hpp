// Homes fixture: a steady clock alias held in its home, common/kelto_clock.
#pragma once
#include <cstdint>
#include <functional>

using SteadyClock = std::function<std::int64_t()>;
