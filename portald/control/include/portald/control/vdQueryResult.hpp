// VdQueryResult, what one question to the vulnerability scanner about its feed learnt.
#pragma once

#include <cstdint>

namespace portald::common
{

struct VdQueryResult
{
    bool ok {false};
    std::uint64_t offset {0};
    bool enabled {true};
    // No scanner is installed: nothing listens where it would.
    bool absent {false};
};

} // namespace portald::common
