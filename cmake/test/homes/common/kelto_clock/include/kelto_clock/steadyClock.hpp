#pragma once
#include <cstdint>
#include <functional>

using SteadyClock = std::function<std::int64_t()>;
