// IDownstreamClient, implemented by AsioUdsHttpClient and the tests' fakes.
#pragma once
// The downstream client's interface, used by the forwarder and the control task client and
// replaced by fakes in their tests.

#include <functional>
#include <memory>

#include "portald/downstream/downstreamTypes.hpp"

namespace portald::downstream
{

using DownstreamCompletion = std::function<void(DownstreamError, DownstreamResponse)>;

class IDownstreamClient
{
public:
    virtual ~IDownstreamClient() = default;

    /// Returns at once. `onDone` (may be empty) is called at most once, never
    /// after the client was stopped; `keepAlive` is held while the body is needed.
    virtual void sendAsync(DownstreamRequest request, std::shared_ptr<const void> keepAlive, DownstreamCompletion onDone)
        = 0;
};

} // namespace portald::downstream
