// Event batches through the authenticated route pipeline and the batch
// header check: bearer token, agent share, identity, answer. Reports requests
// and events per second (no TLS, no downstream exchange).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <portald/endpoints/authGateway.hpp>
#include <portald/endpoints/statelessIdentity.hpp>
#include <portald/testsupport/agentToken.hpp>
#include <portald/testsupport/eventBatch.hpp>

using namespace portald;

namespace
{
// Calls the gateway's wrapped route directly, with no socket in between. The route is registered
// once on a server that merely stores the handler, and each iteration passes that handler the same
// request and responder. The key store and the body decoder give fixed answers, so the time goes
// to the gateway and the identity check. The request's token is made with the key the store
// returns. The responder counts the 202 answers, and the total is compared with the iterations
// after the loop.
const std::string kKey(32, '\x42');

class FixedKeys : public auth::IAgentKeystore
{
public:
    std::optional<auth::AgentKeyMatch> lookup(std::uint32_t, std::string_view) const override
    {
        // Both arguments are ignored: whichever agent is asked for gets kKey, so a token made with
        // another key would not match.
        return auth::AgentKeyMatch {
            jwt_profile::v1::SecureBytes(reinterpret_cast<const std::uint8_t*>(kKey.data()), kKey.size()), true};
    }
};

class Identity : public decoding::IBodyDecoder
{
public:
    auth::AuthError decode(decoding::ContentEncoding, auth::Payload&, const decoding::DecodeCharge&) const override
    {
        // The payload is left untouched, so the request body must already be in its decoded form.
        return auth::AuthError::None;
    }
};

class Catcher : public http::IHttpServer
{
public:
    void addRoute(http::Method, const std::string&, http::RouteHandler route, bool, http::ResponseMode,
                  http::RouteIntake) override
    {
        // Only the latest handler is kept; a second addRoute would replace the one being measured.
        handler = std::move(route);
    }
    std::optional<http::InFlightBudget::Reservation> tryReserveInFlightBytes(uint64_t) override { return {}; }
    void start(const http::HttpServerConfig&) override {}
    void stopAccepting() override {}
    void stop() override {}
    http::RouteHandler handler;
};

class Counting : public http::IHttpResponder
{
public:
    // A plain counter without locking: it relies on answers arriving on the benchmark's thread,
    // before the loop ends.
    void send(http::HttpResponse response) override { accepted += response.status == 202 ? 1 : 0; }
    std::size_t accepted {0};
};

void batches(benchmark::State& state)
{
    const auto events = static_cast<std::size_t>(state.range(0));
    Catcher server;
    endpoints::AuthGateway gateway({"1", {60, 30}, 5242880, 33554432}, std::make_shared<FixedKeys>(),
                                   std::make_shared<Identity>(), std::make_shared<endpoints::AgentRequestLimiter>(6, 134217728));
    gateway.addAuthenticatedRoute(
        server, http::Method::POST, "/stateless",
        [](std::shared_ptr<const auth::AuthenticatedRequest> request, std::shared_ptr<http::IHttpResponder> responder)
        {
            // The token and the batch both name agent 001, which gives 202; any error from the
            // check gives 400 and is not counted.
            const bool same = endpoints::stateless::validatePayloadIdentity(*request) == auth::AuthError::None;
            responder->send(http::HttpResponse {same ? 202 : 400, {}, {}});
        },
        http::ResponseMode::Buffered);
    // Read once, so the token ages during the run; were it no longer accepted, the count below
    // would fall short.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto request = std::make_shared<http::HttpRequest>();
    request->method = http::Method::POST;
    request->target = "/stateless";
    request->remoteAddress = "192.0.2.1";
    request->headers = {{"protocol-version", "1"}, {"authorization", "Bearer " + testsupport::agentRequestToken("001", kKey, now)}};
    request->body = testsupport::eventBatch("001", static_cast<int>(events));
    const auto responder = std::make_shared<Counting>();
    for (auto _ : state)
    {
        server.handler(request, responder);
    }
    // Compared outside the timed loop; 999 accepted out of 1000 iterations is enough to mark the
    // run as failed.
    if (responder->accepted != static_cast<std::size_t>(state.iterations()))
    {
        state.SkipWithError("a batch was not accepted");
    }
    // Items are events: 50 iterations of 100 events make 5000.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events));
    state.counters["batches_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(batches)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
