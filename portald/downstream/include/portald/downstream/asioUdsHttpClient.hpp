// AsioUdsHttpClient of asioUdsHttpClient.cpp, built by the facade for the forwarder.
#pragma once
// The asio-based implementation of the downstream client, owned by the facade.

#include <memory>

#include "portald/downstream/downstreamConfig.hpp"
#include "portald/downstream/iDownstreamClient.hpp"

namespace portald::downstream
{

/// One HTTP/1.1 request per fresh connection to a local Unix-socket service,
/// run on the client's own I/O threads. Started once, stopped once.
class AsioUdsHttpClient final : public IDownstreamClient
{
public:
    explicit AsioUdsHttpClient(DownstreamConfig config);
    /// Stops, then drops every pending exchange without calling it back.
    ~AsioUdsHttpClient() override;
    AsioUdsHttpClient(const AsioUdsHttpClient&) = delete;
    AsioUdsHttpClient& operator=(const AsioUdsHttpClient&) = delete;

    void start();
    /// Joins the I/O threads; exchanges in flight are abandoned. Never throws.
    void stop() noexcept;

    void sendAsync(DownstreamRequest request, std::shared_ptr<const void> keepAlive, DownstreamCompletion onDone) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace portald::downstream
