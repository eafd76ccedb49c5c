// The dumper routes: switch the dumper on or off with a log line, or report its status.
#include <api/dumper/handlers.hpp>

#include <variant>

#include <httplib.h>

#include <api/proto/request.hpp>
#include <base/logging.hpp>
#include <dumper/iDumper.hpp>
#include <engine.pb.h>
#include <event_dumper.pb.h>

namespace api::dumper::handlers
{
namespace
{
namespace proto = com::kelto::api::engine::event_dumper;
using com::kelto::api::engine::GenericStatus_Response;
using com::kelto::api::engine::OK;

// Runs `change` on the dumper and logs `done` once it returned.
template<typename Req, typename Change>
httpsrv::Handler switchHandler(const std::shared_ptr<::dumper::IDumper>& dumper,
                               const char* routine,
                               const char* done,
                               Change change)
{
    // The weak pointer lets the dumper go away while the route stays registered. The two texts are
    // kept as bare pointers, so callers must pass strings that outlive the handler, such as
    // literals.
    return [weak = std::weak_ptr(dumper), routine, done, change](const httplib::Request& request,
                                                                  httplib::Response& response)
    {
        // Yields either a finished error response, for a missing dumper or an unparsable body, or
        // the locked dumper with the parsed request.
        auto locked = lockHandlerAndParse<Req, GenericStatus_Response>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        // Runs before the log line, so a change that throws leaves the handler with nothing logged
        // and no OK answer set.
        change(*std::get<0>(locked).second);
        // Both switch routes log from this one place, so the routine name passed in is what tells
        // their lines apart.
        logging::logMessage(logging::Level::Info, __FILE__, __LINE__, routine, done);
        GenericStatus_Response resp;
        resp.set_status(OK);
        response = okResponse(resp);
    };
}
} // namespace

httpsrv::Handler activateDumper(const std::shared_ptr<::dumper::IDumper>& dumper)
{
    // Only the request type is spelled out; the type of the lambda is deduced.
    return switchHandler<proto::EventDumperActivate_Request>(
        dumper,
        "activateDumper::<lambda>apiHandler",
        "Event dumper activated: every incoming event is now written to its log",
        [](::dumper::IDumper& target) { target.activate(); });
}

httpsrv::Handler deactivateDumper(const std::shared_ptr<::dumper::IDumper>& dumper)
{
    return switchHandler<proto::EventDumperDeactivate_Request>(dumper,
                                                               "deactivateDumper::<lambda>apiHandler",
                                                               "Event dumper deactivated",
                                                               [](::dumper::IDumper& target) { target.deactivate(); });
}

httpsrv::Handler getDumperStatus(const std::shared_ptr<::dumper::IDumper>& dumper)
{
    return [weak = std::weak_ptr(dumper)](const httplib::Request& request, httplib::Response& response)
    {
        // Naming the status response type here makes error answers carry its active field too, as
        // false.
        auto locked =
            lockHandlerAndParse<proto::EventDumperStatus_Request, proto::EventDumperStatus_Response>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        proto::EventDumperStatus_Response resp;
        resp.set_status(OK);
        // The locked pointer stays in scope until the lambda returns, so the dumper cannot
        // disappear during this call.
        resp.set_active(std::get<0>(locked).second->isActive());
        response = okResponse(resp);
    };
}
} // namespace api::dumper::handlers
