// The indexer connector settings of standalone mode and their JSON form for the library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kiconnector
{
// Connector settings of standalone mode.
struct Config
{
    std::vector<std::string> hosts;
    uint64_t maxQueueBytes {0};
    uint64_t maxRetryDelaySeconds {0};
    std::vector<std::string> certificateAuthorities;
    std::string certificate;
    std::string key;

    // The library configuration as compact JSON; "ssl" only when something of it is set.
    std::string toJson() const;
};
} // namespace kiconnector
