// AdmittedResponder and AdmittedByteSource of admittedResponder.cpp, used by the gateway.
#pragma once
// Responder and byte-source wrappers through which the gateway holds an agent's
// admission until its answer is out.

#include <atomic>
#include <memory>

#include <portald/endpoints/agentRequestLimiter.hpp>
#include <portald/http_server/httpTypes.hpp>

namespace portald::endpoints
{

/// The responder of an admitted request: gives the agent's share back once the
/// answer is handed to the server, or when dropped unanswered.
class AdmittedResponder final : public http::IHttpResponder
{
public:
    AdmittedResponder(std::shared_ptr<http::IHttpResponder> inner, AgentRequestLimiter::Slot slot);
    ~AdmittedResponder() override;

    void send(http::HttpResponse response) override;
    /// A streamed answer keeps the share until the server drops its source.
    void stream(http::StreamResponse response) override;

private:
    std::shared_ptr<http::IHttpResponder> m_inner;
    AgentRequestLimiter::Slot m_slot;
    std::atomic<bool> m_released {false};
};

/// The byte source of an admitted streamed answer; owns the request's slot.
class AdmittedByteSource final : public http::IByteSource
{
public:
    AdmittedByteSource(std::shared_ptr<http::IByteSource> inner, AgentRequestLimiter::Slot slot);
    ~AdmittedByteSource() override;

    uint64_t read(char* buffer, uint64_t capacity) override;

private:
    std::shared_ptr<http::IByteSource> m_inner;
    AgentRequestLimiter::Slot m_slot;
};

} // namespace portald::endpoints
