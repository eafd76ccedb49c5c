// The /control route: reads and checks an agent's start-up, keep-alive or shutdown
// message and passes it to the control handler, which answers from its own thread.
#include <portald/endpoints/controlEndpoint.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <module_log/moduleLog.hpp>
#include <text/decimal.hpp>
#include <line_format/logText.hpp>
#include <log_throttle/logThrottle.hpp>

namespace portald::endpoints::control
{
namespace
{
using nlohmann::json;
namespace pc = portald::control;

// The limit is inclusive: a body of 65536 bytes is parsed, one of 65537 is refused.
constexpr std::size_t kMaxBody = 65536;

const Log::LogFn& controlLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:control-endpoint");
    return logger;
}

// The values index both the throttle array and the kBodies texts in reject, so the order here, the
// order there and the array size of 4 must change together.
enum Reason
{
    kBody = 0,
    kJson,
    kAgentId,
    kType,
};

// Each reason has its own throttle, shared by all agents, so one agent sending broken JSON does
// not silence the warning about unknown message types.
common::LogThrottle& throttle(Reason reason)
{
    static common::ProcessLogThrottle throttles[4];
    return throttles[reason];
}

// Absent, null or of another type: the empty text.
std::string textOf(const json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A present member that is neither null nor a string.
bool notText(const json& object, const char* name)
{
    // Null counts as absent, so it is not reported: a missing name or null gives false, the number
    // 7 gives true.
    const auto found = object.find(name);
    return found != object.end() && !found->is_null() && !found->is_string();
}

// Reads what it can and flags the rest instead of refusing the message. For a host of
// {"hostname":"a","architecture":7} the result has hostname "a", an empty architecture, and
// hostInfoInvalid set. An absent or null host leaves data.host unfilled without raising the flag.
pc::NotifyData notifyOf(const json& document)
{
    pc::NotifyData data;
    // An "agent" member of the wrong type is skipped silently and leaves the version as it was;
    // hostInfoInvalid speaks for the host part alone.
    if (const auto agent = document.find("agent"); agent != document.end() && agent->is_object())
    {
        data.version = textOf(*agent, "version");
    }
    const auto host = document.find("host");
    if (host == document.end() || host->is_null())
    {
        return data;
    }
    // With nothing usable to read, the flag is set and data.host stays unfilled, unlike a host
    // object with single bad members, which is still passed on.
    if (!host->is_object())
    {
        data.hostInfoInvalid = true;
        return data;
    }
    pc::HostInfo info;
    info.hostname = textOf(*host, "hostname");
    info.architecture = textOf(*host, "architecture");
    info.ip = textOf(*host, "ip");
    data.hostInfoInvalid = notText(*host, "hostname") || notText(*host, "architecture") || notText(*host, "ip");
    if (const auto os = host->find("os"); os != host->end() && !os->is_null())
    {
        if (!os->is_object())
        {
            // A malformed "os" spoils only its own fields: hostname, architecture and ip, read
            // before, are kept.
            data.hostInfoInvalid = true;
        }
        else
        {
            info.osName = textOf(*os, "name");
            info.osVersion = textOf(*os, "version");
            info.osPlatform = textOf(*os, "platform");
            info.osType = textOf(*os, "type");
            // The earlier value is combined in first, so four good os members cannot clear a flag
            // raised by a bad hostname.
            data.hostInfoInvalid = data.hostInfoInvalid || notText(*os, "name") || notText(*os, "version")
                                   || notText(*os, "platform") || notText(*os, "type");
        }
    }
    data.host = std::move(info);
    return data;
}

// Adapts the responder to the callback the control handler expects. The closure owns a share of
// the responder, which keeps it alive until the reply comes from the other thread, after the
// route's call has returned.
pc::ControlHandler::Reply bridgeToResponder(std::shared_ptr<http::IHttpResponder> responder)
{
    return [responder = std::move(responder)](const pc::HttpResponse& answer)
    { responder->send(http::HttpResponse::json(answer.status, answer.body)); };
}

// Checks run from cheap to specific: body size, JSON, agent id, message type. The first that fails
// answers 400 through reject and stops there; otherwise the responder is handed to the control
// handler.
struct Handler
{
    // Held by reference, so the control handler must outlive this object and its copies.
    pc::ControlHandler& handler;
    pc::ControlMetrics metrics;

    // Sends the 400 itself, so the caller must return without answering again. The type and agent
    // number matter for kType alone; the other reasons log the id text from the request, since no
    // parsed number may exist yet.
    void reject(Reason reason,
                const auth::AuthenticatedRequest& request,
                http::IHttpResponder& responder,
                const std::string& type = {},
                std::uint32_t agent = 0) const
    {
        // Ordered like Reason: kAgentId is 2 and picks the invalid_agent_id body.
        static const char* const kBodies[] = {R"({"error":"invalid_body"})", R"({"error":"invalid_json"})",
                                              R"({"error":"invalid_agent_id"})", R"({"error":"unknown_message_type"})"};
        // The throttle governs the log line only; the counter and the answer below apply to every
        // refused request.
        if (const auto report = throttle(reason).record(); report.report)
        {
            const auto count = static_cast<unsigned long long>(report.occurrences);
            // Kept in a local string because the log calls below take a pointer into it.
            const std::string id = common::boundedLogText(request.agentId);
            const std::string window = report.windowText();
            switch (reason)
            {
                case kBody:
                    Log::warning(controlLogger(), "Invalid /control body size (agent %.*s): rejected %llu request(s) %s.",
                                 KELTO_LOG_SITE, static_cast<int>(id.size()), id.data(), count, window.c_str());
                    break;
                case kJson:
                    Log::warning(controlLogger(), "Invalid /control JSON (agent %.*s): rejected %llu request(s) %s.",
                                 KELTO_LOG_SITE, static_cast<int>(id.size()), id.data(), count, window.c_str());
                    break;
                case kAgentId:
                    Log::warning(controlLogger(),
                                 "Invalid agent ID in /control request (%.*s): rejected %llu request(s) %s.",
                                 KELTO_LOG_SITE, static_cast<int>(id.size()), id.data(), count, window.c_str());
                    break;
                case kType:
                    Log::warning(controlLogger(),
                                 "Unknown /control message type '%s' (agent %u): rejected %llu request(s) %s.",
                                 KELTO_LOG_SITE, common::boundedLogText(type).c_str(), agent, count, window.c_str());
                    break;
            }
        }
        if (metrics.rejected)
        {
            metrics.rejected->add(1);
        }
        responder.send(http::HttpResponse::json(400, kBodies[reason]));
    }

    void operator()(std::shared_ptr<const auth::AuthenticatedRequest> request,
                    std::shared_ptr<http::IHttpResponder> responder) const
    {
        const auto body = request->payload.view();
        // A payload without an owner is treated like an empty one and refused as a bad body.
        if (!request->payload.owner || body.empty() || body.size() > kMaxBody)
        {
            reject(kBody, *request, *responder);
            return;
        }
        // Not UTF-8 is a parse error here, so texts reaching the database are valid.
        const json document = json::parse(body.begin(), body.end(), nullptr, false);
        // The parser is told not to throw and marks bad input as discarded. Valid JSON such as []
        // or 5 is refused too, because the code below looks members up by name.
        if (document.is_discarded() || !document.is_object())
        {
            reject(kJson, *request, *responder);
            return;
        }
        // An empty result means the id did not parse as a 32-bit number; the control handler works
        // with the number, not the text.
        const auto agent = common::parseDecimalUint32(request->agentId);
        if (!agent)
        {
            reject(kAgentId, *request, *responder);
            return;
        }
        // A missing or non-text type becomes empty text, matches no branch and is refused as an
        // unknown type.
        const std::string type = textOf(document, "type");
        if (type == "startup")
        {
            // A missing version does not refuse the start-up; it is passed on as empty text.
            pc::StartupData data {textOf(document, "version")};
            Log::debug(controlLogger(), "Agent %u: /control startup (version=%s).", KELTO_LOG_SITE, *agent,
                       common::boundedLogText(data.version).c_str());
            handler.handleStartup(*agent, data, bridgeToResponder(std::move(responder)));
        }
        else if (type == "notify")
        {
            const auto data = notifyOf(document);
            Log::debugVerbose(controlLogger(), "Agent %u: /control notify.", KELTO_LOG_SITE, *agent);
            handler.handleNotify(*agent, data, bridgeToResponder(std::move(responder)));
        }
        else if (type == "shutdown")
        {
            Log::debug(controlLogger(), "Agent %u: /control shutdown.", KELTO_LOG_SITE, *agent);
            // Nothing beyond the type is read from a shutdown message.
            handler.handleShutdown(*agent, pc::ShutdownData {}, bridgeToResponder(std::move(responder)));
        }
        else
        {
            // The branches above move the responder away, but this one has not, so it can still be
            // used to answer.
            reject(kType, *request, *responder, type, *agent);
        }
    }
};
} // namespace

AuthenticatedHandler makeHandler(portald::control::ControlHandler& handler, portald::control::ControlMetrics metrics)
{
    // Stores the reference and takes over the metrics; the returned handler keeps no other state
    // between requests.
    return Handler {handler, std::move(metrics)};
}

} // namespace portald::endpoints::control
