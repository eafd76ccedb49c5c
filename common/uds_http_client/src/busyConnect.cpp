// The budget and pauses of a busy server's connect retries.
#include <uds_http_client/busyConnect.hpp>

#include <algorithm>

namespace uds_http_client
{
namespace
{
constexpr std::chrono::milliseconds kBudget {500};
constexpr std::chrono::milliseconds kFirstPause {2};
constexpr std::chrono::milliseconds kLongestPause {100};
} // namespace

std::chrono::milliseconds busyConnectBudget(std::int64_t connectTimeoutMs)
{
    return connectTimeoutMs > 0 ? std::min(kBudget, std::chrono::milliseconds(connectTimeoutMs)) : kBudget;
}

std::chrono::milliseconds busyConnectPause(unsigned retry)
{
    return retry >= 6 ? kLongestPause : std::min(kLongestPause, kFirstPause * (1U << retry));
}
} // namespace uds_http_client
