// The metrics routes: names checked and split into space and name, and the dump grouped
// into global metrics and spaces.
#include <api/metrics/handlers.hpp>

#include <optional>
#include <unordered_map>
#include <variant>

#include <httplib.h>

#include <api/proto/request.hpp>
#include <base/utils/stringUtils.hpp>
#include <base/utils/timeUtils.hpp>
#include <fastmetrics/iManager.hpp>
#include <metrics.pb.h>

namespace api::metrics::handlers
{
namespace
{
namespace proto = com::kelto::api::engine::metrics;
using com::kelto::api::engine::OK;

// Answers four POST routes from the metrics registry, each through a handler that holds a weak
// pointer and locks it for the request. Enable and get share one wrapper that parses the request,
// builds the full name and looks the metric up before their own code runs. List and dump walk all
// registered names instead. A metric belongs to a space purely through its name,
// "space.<space>.<name>", which is put together for lookups and taken apart again for the dump.
constexpr std::size_t NAME_LIMIT = 128;
constexpr std::string_view SPACE_PREFIX = "space.";

// Turns "a" into "space.a.". The closing dot matters to the list route: without it, asking for "a"
// would also match "space.ab.x".
std::string spacePrefix(const std::string& space)
{
    return std::string(SPACE_PREFIX) + space + ".";
}

std::string typeName(fastmetrics::MetricType type)
{
    switch (type)
    {
        case fastmetrics::MetricType::Counter: return "counter";
        case fastmetrics::MetricType::GaugeInt: return "gauge_int";
        case fastmetrics::MetricType::Pull: return "pull";
        default: break; // the engine makes no histograms
    }
    return "unknown";
}

// A template because the get response and the dump's entries are separate message types with the
// same three setters. The name is left to the caller, since the dump shortens it inside a space.
template<typename Entry>
void describe(const fastmetrics::IMetric& metric, Entry& entry)
{
    entry.set_type(typeName(metric.type()));
    entry.set_enabled(metric.isEnabled());
    entry.set_value(metric.value());
}

// The full name of the metric a request names, or the finished 400.
template<typename Resp, typename Req>
std::variant<std::string, httplib::Response> fullName(const Req& req)
{
    // Tests presence, not content: an empty name that was sent passes here and is left to the
    // lookup.
    if (!req.has_instrumentname())
    {
        return badRequestResponse<Resp>("Field 'instrumentName' is required");
    }
    // An empty space counts as none. Space "a" with name "b.c" gives "space.a.b.c", and so does
    // sending that full name without a space.
    if (req.has_space() && !req.space().empty())
    {
        return spacePrefix(req.space()) + req.instrumentname();
    }
    return req.instrumentname();
}

// A handler for the request that names one metric: `answer` gets the request,
// the metric's full name and the metric once both were found.
template<typename Req, typename Resp, typename Answer>
httpsrv::Handler namedMetricHandler(const std::shared_ptr<fastmetrics::IManager>& metrics, Answer answer)
{
    return [weak = std::weak_ptr(metrics), answer](const httplib::Request& request, httplib::Response& response)
    {
        // Holds either a finished error response or the parsed request with the locked registry.
        // The references taken from it below point into this variant, so it has to stay alive
        // until the answer is built.
        auto locked = lockHandlerAndParse<Req, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, manager] = std::get<0>(locked);
        auto name = fullName<Resp>(req);
        if (auto* finished = std::get_if<httplib::Response>(&name))
        {
            response = std::move(*finished);
            return;
        }
        const auto& full = std::get<std::string>(name);
        const auto metric = manager->getMetric(full);
        if (!metric)
        {
            // The name comes from the request, so it is cut before being echoed in the error.
            response = badRequestResponse<Resp>("Metric '" + base::utils::string::truncateWithSize(full, NAME_LIMIT)
                                                + "' not found");
            return;
        }
        response = answer(req, full, *metric);
    };
}

// Space and name within it when `full` is "space.<space>.<name>".
std::optional<std::pair<std::string, std::string>> splitSpaceName(const std::string& full)
{
    // The bare prefix "space." has nothing after it and counts as a global name.
    if (full.size() <= SPACE_PREFIX.size() || !full.starts_with(SPACE_PREFIX))
    {
        return std::nullopt;
    }
    // The first dot after the prefix ends the space: "space.a.b.c" splits into "a" and "b.c".
    // Without a second dot, as in "space.a", there is no name part and the metric is listed as
    // global.
    const auto dot = full.find('.', SPACE_PREFIX.size());
    if (dot == std::string::npos)
    {
        return std::nullopt;
    }
    return std::pair {full.substr(SPACE_PREFIX.size(), dot - SPACE_PREFIX.size()), full.substr(dot + 1)};
}
} // namespace

httpsrv::Handler enableMetric(const std::shared_ptr<fastmetrics::IManager>& metrics)
{
    return namedMetricHandler<proto::Enable_Request, proto::Enable_Response>(
        metrics,
        [](const proto::Enable_Request& req, const std::string& name, fastmetrics::IMetric& metric)
        {
            // A request without a status enables the metric; only an explicit false disables it.
            const bool wanted = !req.has_status() || req.status();
            if (wanted)
            {
                metric.enable();
            }
            else
            {
                metric.disable();
            }
            proto::Enable_Response resp;
            resp.set_status(OK);
            resp.set_content("Metric '" + name + "' " + (wanted ? "enabled" : "disabled"));
            return okResponse(resp);
        });
}

httpsrv::Handler getMetric(const std::shared_ptr<fastmetrics::IManager>& metrics)
{
    return namedMetricHandler<proto::Get_Request, proto::Get_Response>(
        metrics,
        [](const proto::Get_Request&, const std::string& name, fastmetrics::IMetric& metric)
        {
            proto::Get_Response resp;
            resp.set_status(OK);
            resp.set_name(name);
            describe(metric, resp);
            return okResponse(resp);
        });
}

httpsrv::Handler listMetrics(const std::shared_ptr<fastmetrics::IManager>& metrics)
{
    return [weak = std::weak_ptr(metrics)](const httplib::Request& request, httplib::Response& response)
    {
        using Resp = proto::List_Response;
        auto locked = lockHandlerAndParse<proto::List_Request, Resp>(request, weak);
        if (auto* answer = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*answer);
            return;
        }
        const auto& [req, manager] = std::get<0>(locked);
        // Decides both the filter and the error text. Without a space the prefix stays empty and
        // full names are returned.
        const bool inSpace = req.has_space() && !req.space().empty();
        const std::string prefix = inSpace ? spacePrefix(req.space()) : std::string();

        Resp resp;
        for (const auto& name : manager->getAllNames())
        {
            if (prefix.empty())
            {
                resp.add_names(name);
            }
            else if (name.size() > prefix.size() && name.starts_with(prefix))
            {
                // The prefix is cut off, so a listed name can be sent back to get or enable with
                // the same space. The size check above drops a name equal to the prefix, which
                // would become empty.
                resp.add_names(name.substr(prefix.size()));
            }
        }
        // An empty result is answered with a 400, not with an empty list.
        if (resp.names_size() == 0)
        {
            response = inSpace ? badRequestResponse<Resp>("No metrics found for space '"
                                                          + base::utils::string::truncateWithSize(req.space(), NAME_LIMIT)
                                                          + "'")
                               : badRequestResponse<Resp>("No metrics registered");
            return;
        }
        resp.set_status(OK);
        response = okResponse(resp);
    };
}

httpsrv::Handler dumpMetrics(const std::shared_ptr<fastmetrics::IManager>& metrics,
                             const std::string& engineName,
                             const std::string& startTime)
{
    // The two strings are captured by copy because the parameters are references and the handler
    // outlives this call.
    return [weak = std::weak_ptr(metrics), engineName, startTime](const httplib::Request& request,
                                                                   httplib::Response& response)
    {
        using Resp = proto::Dump_Response;
        auto locked = lockHandlerAndParse<proto::Dump_Request, Resp>(request, weak);
        if (auto* answer = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*answer);
            return;
        }
        const auto& manager = std::get<0>(locked).second;

        Resp resp;
        resp.set_status(OK);
        resp.set_name(engineName);
        resp.set_uptime(startTime);
        resp.set_timestamp(base::time::nowAsIsoString());

        // Indices into `spaces`: repeated-field pointers move as it grows.
        std::unordered_map<std::string, int> spaceIndex;
        for (const auto& full : manager->getAllNames())
        {
            const auto metric = manager->getMetric(full);
            // Names and metrics are fetched in separate calls, so a name that no longer yields a
            // metric is skipped and the dump goes on.
            if (!metric)
            {
                continue;
            }
            proto::MetricEntry* entry = nullptr;
            if (auto split = splitSpaceName(full))
            {
                // The index offered is the current number of spaces, which is where the new one
                // lands if it is added just below. For spaces "a", "b", "a" the indices are 0, 1
                // and 0 again, so the third metric joins the first. Spaces therefore appear in the
                // order their first metric was met.
                auto [it, added] = spaceIndex.try_emplace(split->first, resp.spaces_size());
                if (added)
                {
                    resp.add_spaces()->set_name(split->first);
                }
                entry = resp.mutable_spaces(it->second)->add_metrics();
                entry->set_name(split->second);
            }
            else
            {
                entry = resp.add_global();
                entry->set_name(full);
            }
            describe(*metric, *entry);
        }
        response = okResponse(resp);
    };
}
} // namespace api::metrics::handlers
