// Counts and times the buffered answer before passing it on, so the latency
// covers the handler's work and not the write.
#include <portald/endpoint_metrics/meteredResponder.hpp>

namespace portald::metrics
{

MeteredResponder::MeteredResponder(std::shared_ptr<http::IHttpResponder> inner, const EndpointHttpMetrics& metrics)
    : m_inner(std::move(inner))
    , m_metrics(metrics)
    , m_start(std::chrono::steady_clock::now())
{
}

void MeteredResponder::send(http::HttpResponse response)
{
    m_metrics.countStatus(response.status);
    if (m_metrics.latency)
    {
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        m_metrics.latency->observe(
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000));
    }
    m_inner->send(std::move(response));
}

void MeteredResponder::stream(http::StreamResponse response)
{
    m_inner->stream(std::move(response));
}

} // namespace portald::metrics
