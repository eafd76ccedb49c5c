// AdmittedSessionResponder: the answer queued first, then the agent's place freed once.
#include <holdings_sync/admittedSessionResponder.hpp>

namespace invsync::sync
{

AdmittedSessionResponder::AdmittedSessionResponder(std::shared_ptr<kelto::uds_http::IHttpResponder> inner,
                                                   AgentSessionLimiter::Slot slot)
    : m_inner(std::move(inner))
    , m_slot(std::move(slot))
{
}

void AdmittedSessionResponder::send(kelto::uds_http::HttpResponse response)
{
    m_inner->send(std::move(response));
    // The place frees only once the answer is queued, so a fast agent cannot
    // overtake its own pending session.
    if (!m_released.exchange(true))
    {
        m_slot.release();
    }
}

} // namespace invsync::sync
