#ifndef PORTALD_TESTSUPPORT_INGEST_STAND_IN_HPP
#define PORTALD_TESTSUPPORT_INGEST_STAND_IN_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kelto::uds_http
{
class IUdsHttpServer;
}

namespace portald::testsupport
{

/// The engine's event ingest as the forwarder meets it: POST "/events/enriched"
/// on a real Unix socket, answered with a fixed status.
class IngestStandIn
{
public:
    explicit IngestStandIn(const std::string& socketPath, int status = 200);
    ~IngestStandIn();
    IngestStandIn(const IngestStandIn&) = delete;
    IngestStandIn& operator=(const IngestStandIn&) = delete;

    uint64_t requests() const { return m_requests.load(); }
    std::string lastBody() const;
    /// The last request's value of a header (lower-case name), "" when absent.
    std::string lastHeader(const std::string& name) const;

private:
    std::unique_ptr<kelto::uds_http::IUdsHttpServer> m_server;
    std::atomic<uint64_t> m_requests {0};
    mutable std::mutex m_mutex;
    std::string m_lastBody;
    std::unordered_map<std::string, std::string> m_lastHeaders;
};

} // namespace portald::testsupport

#endif // PORTALD_TESTSUPPORT_INGEST_STAND_IN_HPP
