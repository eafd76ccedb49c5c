// RouteContext and its helpers in routeContext.cpp, for httpStack.cpp and routes/.
#pragma once
// What httpStack.cpp builds once per start and hands to each route installer in
// routes/, so components used by several route families exist once.

#include <memory>
#include <string>
#include <string_view>

#include <portald/control/agentRegistry.hpp>
#include <portald/control/vdClient.hpp>
#include <portald/decoding/bodyDecoder.hpp>
#include <portald/downstream/downstreamConfig.hpp>
#include <portald/http_server/iHttpServer.hpp>
#include <portald/listener_certs/caCertificateSource.hpp>
#include <portald/listener_certs/caRecordEventMailbox.hpp>

#include "moduleLog.hpp"

namespace portald
{

/// What the route installers of one start share: the server they add to and the
/// components built once for several route families.
struct RouteContext
{
    http::IHttpServer& server;
    std::weak_ptr<http::IHttpServer> weakServer;
    // http_request_timeout in milliseconds, against which the downstream budgets are checked.
    long long requestMs;
    // Filled by the server's start, read by the CA publication of /cacerts and /control.
    std::shared_ptr<std::shared_ptr<http::CaCertificateSource>> caSource;
    std::shared_ptr<std::shared_ptr<http::CaRecordEventMailbox>> caMailbox;
    downstream::DownstreamConfig downstreamConfig;
    // The agents' groups as the control plane last learnt them; /download reads them.
    std::shared_ptr<control::AgentRegistry> registry;
    std::shared_ptr<common::VdClient> vdClient;
    std::shared_ptr<const decoding::BodyDecoder> statefulDecoder;
    std::shared_ptr<const decoding::BodyDecoder> enrollmentDecoder;
};

/// Warns when an endpoint's downstream timeouts add up to more than the server
/// gives a request.
void warnIfBudgetExceedsRequestTimeout(const char* endpoint, const char* knobs, long long budgetMs, long long requestMs);

/// The CA publication record's lines, logged at their level under logger.
http::RecordLineSink caRecordEmitter(const Log::LogFn& logger);

} // namespace portald
