// The test run route: options from the request, the run on the tester, and its result
// with an optional schema validation.
#include <api/tester/handlers.hpp>

#include <unordered_set>
#include <variant>

#include <httplib.h>

#include <api/tester/results.hpp>
#include <api/proto/jsonAtPointer.hpp>
#include <api/proto/request.hpp>
#include <base/json.hpp>
#include <base/utils/stringUtils.hpp>
#include <router/iTesterAPI.hpp>
#include <schemf/ischema.hpp>

namespace api::tester::handlers
{
namespace
{
namespace eng = com::kelto::api::engine;
namespace proto = com::kelto::api::engine::tester;
using Resp = proto::RunPost_Response;
using Level = ::router::test::Options::TraceLevel;

// Settles the options first, then the metadata and the event, and only then calls the tester, so a
// refused request never starts a run. The options step refuses with a ready response, the later
// steps with a text that the handler wraps. The tester and the validator are held weakly and
// locked for each request; a missing validator only drops the validation from the answer.
constexpr std::size_t NAME_LIMIT = 128;

// Trace level and assets of the run, or the answer refusing it.
std::variant<::router::test::Options, httplib::Response> runOptions(const proto::RunPost_Request& req,
                                                                   const ::router::ITesterAPI& tester)
{
    ::router::test::Options options;
    options.environmentName = req.name();
    // Returns before the asset lookup, so a list of assets sent along with NONE is neither checked
    // nor used.
    if (req.trace_level() == proto::NONE)
    {
        return options;
    }
    // Any value other than NONE and ASSET_ONLY runs as ALL.
    options.traceLevel = req.trace_level() == proto::ASSET_ONLY ? Level::ASSET_ONLY : Level::ALL;
    auto assets = tester.getAssets(req.name());
    if (auto* error = std::get_if<base::Error>(&assets))
    {
        return badRequestResponse<Resp>(error->message);
    }
    auto& known = std::get<std::unordered_set<std::string>>(assets);
    // No list means every asset the tester knows for the session is traced.
    if (req.asset_trace().empty())
    {
        options.assets = std::move(known);
        return options;
    }
    // The first unknown name ends the request. Repeated names collapse in the set: a, a, b gives
    // {a, b}.
    for (const auto& asset : req.asset_trace())
    {
        if (!known.contains(asset))
        {
            return badRequestResponse<Resp>("Asset " + base::utils::string::truncateWithSize(asset, NAME_LIMIT)
                                            + " not found in store");
        }
        options.assets.insert(asset);
    }
    return options;
}
} // namespace

// The builder is copied into the handler, while the response is set exactly once on each way out.
httpsrv::Handler runPost(const std::shared_ptr<::router::ITesterAPI>& tester,
                         const EventBuilder& eventBuilder,
                         const std::shared_ptr<schemf::IValidator>& validator)
{
    return [weakTester = std::weak_ptr(tester), eventBuilder, weakValidator = std::weak_ptr(validator)](
               const httplib::Request& request, httplib::Response& response)
    {
        auto locked = lockHandlerAndParse<proto::RunPost_Request, Resp>(request, weakTester);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, api] = std::get<0>(locked);

        auto options = runOptions(req, *api);
        if (auto* refused = std::get_if<httplib::Response>(&options))
        {
            response = std::move(*refused);
            return;
        }

        // Read again from the body so the metadata keeps its own JSON values.
        json::Json metadata("{}");
        // When the field is absent the builder receives {}. Unlike in the log test, the metadata
        // is not checked against the schema here before it is passed on.
        if (req.has_agent_metadata())
        {
            auto found = jsonAtPointer(request, "/agent_metadata", "Field /agent_metadata cannot be empty");
            if (auto* error = std::get_if<std::string>(&found))
            {
                response = badRequestResponse<Resp>(*error);
                return;
            }
            metadata = std::move(std::get<json::Json>(found));
        }

        std::shared_ptr<json::Json> event;
        try
        {
            event = eventBuilder(req.event(), metadata);
        }
        catch (const std::exception& e)
        {
            response = badRequestResponse<Resp>(std::string("Error parsing event: ") + e.what());
            return;
        }

        // Blocks this request until the result or the timeout; the tester's refusal and the
        // timeout both arrive as a text.
        auto output = awaitResult(api->ingestTest(std::move(event), std::get<::router::test::Options>(options)),
                                  api->getTestTimeout());
        if (auto* error = std::get_if<std::string>(&output))
        {
            response = badRequestResponse<Resp>(*error);
            return;
        }
        // Read only: temporary fields are not erased on this route, so they are shown and the
        // validation can report them.
        const auto& done = std::get<::router::test::Output>(output);

        Resp resp;
        try
        {
            *resp.mutable_result() = buildResult(done);
        }
        catch (const std::exception& e)
        {
            response = badRequestResponse<Resp>(e.what());
            return;
        }
        // Needs both the schema and an event; otherwise the validation part stays unset, which
        // differs from a validation that found no errors.
        if (auto schema = weakValidator.lock(); schema && done.event)
        {
            *resp.mutable_result()->mutable_validation() = validateOutput(*done.event, *schema);
        }
        resp.set_status(eng::OK);
        response = resultResponse(resp);
    };
}
} // namespace api::tester::handlers
