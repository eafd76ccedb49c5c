// Gives an agent's admission back once its answer is handed to the server, or when
// a streamed answer's source is dropped.
#include <portald/endpoints/admittedResponder.hpp>

namespace portald::endpoints
{

AdmittedResponder::AdmittedResponder(std::shared_ptr<http::IHttpResponder> inner, AgentRequestLimiter::Slot slot)
    : m_inner(std::move(inner))
    , m_slot(std::move(slot))
{
}

AdmittedResponder::~AdmittedResponder()
{
    m_slot.release();
}

void AdmittedResponder::send(http::HttpResponse response)
{
    m_inner->send(std::move(response));
    if (!m_released.exchange(true))
    {
        m_slot.release();
    }
}

void AdmittedResponder::stream(http::StreamResponse response)
{
    if (m_released.exchange(true))
    {
        m_inner->stream(std::move(response));
        return;
    }
    if (response.source)
    {
        response.source = std::make_shared<AdmittedByteSource>(std::move(response.source), std::move(m_slot));
    }
    m_inner->stream(std::move(response));
    m_slot.release();
}

AdmittedByteSource::AdmittedByteSource(std::shared_ptr<http::IByteSource> inner, AgentRequestLimiter::Slot slot)
    : m_inner(std::move(inner))
    , m_slot(std::move(slot))
{
}

AdmittedByteSource::~AdmittedByteSource()
{
    // The slot goes after the inner source, whose resources it accounts for.
    m_inner.reset();
    m_slot.release();
}

uint64_t AdmittedByteSource::read(char* buffer, uint64_t capacity)
{
    return m_inner->read(buffer, capacity);
}

} // namespace portald::endpoints
