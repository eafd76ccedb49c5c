// The route dispatcher of routeDispatcher.cpp, private to the HTTPS server.
#pragma once
// From a complete request to its handler: the router of the registered routes,
// the budget charges handed over from the intake, and the responder it gets.
// The server builds one router per start.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <restinio/all.hpp>

#include "portald/http_server/httpTypes.hpp"
#include "portald/http_server/inFlightBudget.hpp"
#include "requestIntake.hpp"
#include "responders.hpp"
#include "serverTraits.hpp"

namespace portald::http
{

struct Route
{
    Method method;
    std::string path;
    RouteHandler handler;
    bool admitted;
    ResponseMode mode;
    RouteIntake intake;
};

// What every dispatcher of one start shares.
struct DispatchContext
{
    WorkerPool* workers {nullptr};
    // Its budget admits what was parsed outside a connection's intake.
    std::shared_ptr<const IntakePolicy> intake;
    uint64_t streamChunkSize {65536};
    std::shared_ptr<StreamRegistry> registry;
    std::shared_ptr<RejectedConnections> rejected;
    // What handlers owe; while it drains, requests are answered 503 at once.
    std::shared_ptr<AnswerLedger> answers;
};

restinio::request_handling_status_t answerNotFound(const restinio::request_handle_t& request);

// The routes as the intake matches them, under the normalised prefix.
std::vector<IntakeRoute> intakeRoutes(const std::vector<Route>& routes, const std::string& prefix);

// The express router of the routes under the normalised prefix.
std::unique_ptr<restinio::router::express_router_t<>> buildRouter(const std::vector<Route>& routes,
                                                                   const std::string& prefix,
                                                                   const DispatchContext& context);

} // namespace portald::http
