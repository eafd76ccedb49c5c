#include "portald/testsupport/ingestStandIn.hpp"

#include <uds_http_server/iUdsHttpServer.hpp>

namespace portald::testsupport
{

IngestStandIn::IngestStandIn(const std::string& socketPath, int status)
    : m_server(kelto::uds_http::makeUdsHttpServer())
{
    m_server->addRoute(kelto::uds_http::Method::POST,
                       "/events/enriched",
                       [this, status](std::shared_ptr<const kelto::uds_http::HttpRequest> request,
                                      std::shared_ptr<kelto::uds_http::IHttpResponder> responder)
                       {
                           {
                               std::lock_guard lock(m_mutex);
                               m_lastBody = request->body;
                               m_lastHeaders = request->headers;
                           }
                           m_requests.fetch_add(1);
                           responder->send(kelto::uds_http::HttpResponse::json(status, "{}"));
                       },
                       {});
    kelto::uds_http::UdsHttpServerConfig config;
    config.socketPath = socketPath;
    config.ioThreads = 2;
    config.logTag = "ingest-stand-in";
    m_server->start(config);
}

IngestStandIn::~IngestStandIn()
{
    m_server->stop();
}

std::string IngestStandIn::lastBody() const
{
    std::lock_guard lock(m_mutex);
    return m_lastBody;
}

std::string IngestStandIn::lastHeader(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_lastHeaders.find(name);
    return found == m_lastHeaders.end() ? std::string {} : found->second;
}

} // namespace portald::testsupport
