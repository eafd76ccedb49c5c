// MeteredResponder of meteredResponder.cpp, wrapped around public routes' responders.
#pragma once
// A responder wrapper that records an endpoint's answers; the enrollment and
// CA bundle endpoints wrap their responders in it.

#include <chrono>
#include <memory>

#include <portald/http_server/httpTypes.hpp>
#include <portald/endpoint_metrics/endpointHttpMetrics.hpp>

namespace portald::metrics
{

/// Counts an answer by its status class and times it from construction to
/// the hand-off; streamed answers pass uncounted.
class MeteredResponder final : public http::IHttpResponder
{
public:
    MeteredResponder(std::shared_ptr<http::IHttpResponder> inner, const EndpointHttpMetrics& metrics);

    void send(http::HttpResponse response) override;
    void stream(http::StreamResponse response) override;

private:
    std::shared_ptr<http::IHttpResponder> m_inner;
    EndpointHttpMetrics m_metrics;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace portald::metrics
