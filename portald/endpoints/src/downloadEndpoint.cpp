// The /download route: checks an agent asks for its own groups' files or a package and
// streams the file, counting refusals and bytes.
#include <portald/endpoints/downloadEndpoint.hpp>

#include <cerrno>
#include <cstring>

#include <portald/endpoints/fileByteSource.hpp>
#include <line_format/logText.hpp>

#include "endpointsLog.hpp"

namespace portald::endpoints::download
{
namespace
{
// Answers a download in one pass: parse the body, compare a config request with the selector the
// group source gives for that agent, turn the request into a path, open it and hand the open
// source to the responder. Each refusal sends its response and returns, and the branch taken
// decides which counter rises. The order matters: the id is checked before it becomes part of a
// path, and ownership before the disk is touched. makeDownloadMetrics builds the counters, and
// makeHandler binds them with the paths and the group source into one callable.
const Log::LogFn& downloadLogger()
{
    static const Log::LogFn logger = composedLogger("download");
    return logger;
}

// A null counter is skipped, so a DownloadMetrics with empty members still works and counts
// nothing.
void count(const std::shared_ptr<kelto::metrics::ICounter>& counter, std::uint64_t amount = 1)
{
    if (counter)
    {
        counter->add(amount);
    }
}

struct Handler
{
    ResourcePaths paths;
    DownloadMetrics metrics;
    // May be null: config requests are then denied, while packages are still served.
    std::shared_ptr<const IAgentGroupSource> groups;

    void operator()(std::shared_ptr<const auth::AuthenticatedRequest> request,
                    std::shared_ptr<http::IHttpResponder> responder) const
    {
        // Copied because the request is released further down, while the later log lines still
        // need the agent id.
        const std::string agent = request->agentId;
        const auto parsed = parseRequest(request->payload.view());
        if (const auto* error = std::get_if<RequestError>(&parsed))
        {
            Log::debugVerbose(downloadLogger(), "Rejected a /download request from agent '%s'.", KELTO_LOG_SITE,
                              agent.c_str());
            count(metrics.rejected);
            responder->send(errorResponseFor(*error));
            return;
        }
        const auto& wanted = std::get<DownloadRequest>(parsed);
        // Packages skip the ownership check: an agent whose request parses may ask for one by
        // name.
        if (wanted.kind == ResourceKind::config)
        {
            const auto expected = groups ? groups->expectedSelectorFor(agent) : std::nullopt;
            // The match is byte for byte, so an agent expected to have "web,db" is refused both
            // "web" and "db,web". A missing group source or an unknown selector also ends in the
            // 403. No file has been looked up yet, so the answer does not depend on whether the
            // group exists on disk.
            if (!expected || *expected != wanted.id)
            {
                Log::debugVerbose(downloadLogger(),
                                  "Denied a /download request from agent '%s' for resource '%s': not its own.",
                                  KELTO_LOG_SITE, agent.c_str(), wanted.id.c_str());
                count(metrics.denied);
                responder->send(forbiddenResponse());
                return;
            }
        }
        const std::string path = locateResource(wanted, paths);
        // A literal, not a view of the request, so it stays valid after the reset below.
        const char* kind = wanted.kind == ResourceKind::kpk ? "kpk" : "config";
        // The body goes before a transfer that may last long.
        request.reset();
        // Cleared so that the value read after a failed open is not left over from an earlier
        // call.
        errno = 0;
        const auto source = openSharedFile(resourceRoot(wanted, paths), path);
        if (source)
        {
            const auto size = (*source)->size();
            Log::debug(downloadLogger(), "Serving '%s' (%llu byte(s)) to agent '%s' for a '%s' download.",
                       KELTO_LOG_SITE, path.c_str(), static_cast<unsigned long long>(size), agent.c_str(), kind);
            count(metrics.started);
            count(metrics.bytes, size);
            // The responder gets a shared reference, so the descriptor can stay open after this
            // handler returns; it is closed when the last reference goes.
            responder->stream({200, {{"Content-Type", "application/octet-stream"}}, *source, 0});
            return;
        }
        // Saved at once, because the counter and log calls that follow may change errno before
        // strerror needs it.
        const int error = errno;
        // These codes count as "no such file to serve" and give a 404 with a verbose debug line.
        // Others, such as EACCES or EMFILE, fall through to the 500 and an error line.
        if (error == ENOENT || error == ENOTDIR || error == EINVAL || error == ELOOP || error == EMLINK
            || error == EPERM)
        {
            count(metrics.notFound);
            Log::debugVerbose(downloadLogger(), "Resource '%s' is unavailable for agent '%s': %s.", KELTO_LOG_SITE,
                              path.c_str(), agent.c_str(), std::strerror(error));
            responder->send(errorResponseFor(LocateError::not_found));
            return;
        }
        count(metrics.openError);
        Log::error(downloadLogger(), "Could not open '%s' to serve a /download request from agent '%s': %s.",
                   KELTO_LOG_SITE, path.c_str(), agent.c_str(), std::strerror(error));
        responder->send(errorResponseFor(LocateError::open_failed));
    }
};
} // namespace

DownloadMetrics makeDownloadMetrics(kelto::metrics::IManager& registry)
{
    // The values are positional, so their order must follow the members of DownloadMetrics; two
    // swapped counters would still compile.
    return DownloadMetrics {
        registry.getOrCreateCounter("portald.download.rejected", "400 rejections: the /download request did not parse",
                                    "count"),
        registry.getOrCreateCounter("portald.download.denied",
                                    "403 denials: the requested resource is not the agent's own", "count"),
        registry.getOrCreateCounter("portald.download.not_found", "404s: the requested group/KPK does not exist",
                                    "count"),
        registry.getOrCreateCounter("portald.download.open_error", "500s: the located resource could not be opened",
                                    "count"),
        registry.getOrCreateCounter("portald.download.started", "Streamed transfers started", "count"),
        registry.getOrCreateCounter("portald.download.bytes.total",
                                    "Bytes offered to started transfers (counted once at start)", "bytes"),
    };
}

AuthenticatedHandler makeHandler(ResourcePaths paths,
                                 DownloadMetrics metrics,
                                 std::shared_ptr<const IAgentGroupSource> groups)
{
    return Handler {std::move(paths), std::move(metrics), std::move(groups)};
}

} // namespace portald::endpoints::download
