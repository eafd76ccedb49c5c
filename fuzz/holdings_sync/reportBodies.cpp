// Bodies of the report and internal routes: agents' "/config" and "/stats"
// reports and the {"agent_id": ...} of the deletion and scan routes. Every
// input is answered once; an accepted report yields a document that parses back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <holdings_sync/endpointConventions.hpp>
#include <holdings_sync/iIndexerConnectorAsync.hpp>
#include <holdings_sync/reportEndpoints.hpp>

namespace
{

// Feeds each input first to the agent id parser and then, as the body of one request, to the
// config and stats handlers, trapping when a rule is broken. Both handlers share one static
// connector that keeps just the last indexed document. Each call gets a fresh responder that
// counts its answers, and the check after the call reads both objects.
struct KeepingConnector : invsync::indexer::IIndexerConnectorAsync
{
    bool isAvailable() const override { return true; }
    void index(std::string_view, std::string_view, std::string_view document) override { last = document; }
    void indexDataStream(std::string_view, std::string_view) override {}
    void bulkDelete(std::string_view, std::string_view) override {}
    std::string last;
};

struct CountingResponder : kelto::uds_http::IHttpResponder
{
    void send(kelto::uds_http::HttpResponse response) override
    {
        ++answers;
        status = response.status;
    }
    int answers {0};
    int status {0};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto parsed = invsync::endpoints::parseAgentIdBody(body);
    // Exactly one of refusal and agentId may be filled: with both empty or both set, the two
    // empty() results are equal and this traps. An accepted id also needs three characters, so
    // "07" would trap.
    if (parsed.refusal.empty() == parsed.agentId.empty() || (!parsed.agentId.empty() && parsed.agentId.size() < 3))
    {
        __builtin_trap();
    }

    static auto connector = std::make_shared<KeepingConnector>();
    static const auto config = invsync::endpoints::config::makeHandler(connector, {"cluster-a", false});
    static const auto stats = invsync::endpoints::stats::makeHandler(connector, {"cluster-a", false});
    auto request = std::make_shared<kelto::uds_http::HttpRequest>();
    request->body = body;
    request->headers["x-kelto-agent-id"] = "007";
    for (const auto* handler : {&config, &stats})
    {
        // Without this, a 200 that indexed nothing would pass on the document left by the previous
        // handler or input. An empty string is not valid JSON, so such an answer now traps.
        connector->last.clear();
        auto responder = std::make_shared<CountingResponder>();
        (*handler)(request, responder);
        if (responder->answers != 1 || (responder->status == 200 && !nlohmann::json::accept(connector->last)))
        {
            __builtin_trap();
        }
    }
    return 0;
}
