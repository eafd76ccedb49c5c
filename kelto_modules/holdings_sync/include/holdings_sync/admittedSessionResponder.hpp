// AdmittedSessionResponder, the answer to an admitted session that gives the agent's place back.
#pragma once

#include <atomic>
#include <memory>

#include <uds_http_server/httpTypes.hpp>

#include <holdings_sync/agentSessionLimiter.hpp>

namespace invsync::sync
{

/// Answers through the server's responder, then gives the agent's place back,
/// once however often it is called; dropped unanswered, it gives the place back too.
class AdmittedSessionResponder final : public kelto::uds_http::IHttpResponder
{
public:
    AdmittedSessionResponder(std::shared_ptr<kelto::uds_http::IHttpResponder> inner, AgentSessionLimiter::Slot slot);

    void send(kelto::uds_http::HttpResponse response) override;

private:
    std::shared_ptr<kelto::uds_http::IHttpResponder> m_inner;
    AgentSessionLimiter::Slot m_slot;
    std::atomic<bool> m_released {false};
};

} // namespace invsync::sync
