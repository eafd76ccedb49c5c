// The log test routes: a run on the space's tester session with checked agent metadata and
// a trace level by name, and the removal of what the tester made.
#include <api/tester/handlers.hpp>

#include <algorithm>
#include <cctype>
#include <variant>

#include <httplib.h>

#include <api/tester/logtestSession.hpp>
#include <api/tester/results.hpp>
#include <api/proto/jsonAtPointer.hpp>
#include <api/proto/namedRequest.hpp>
#include <api/proto/request.hpp>
#include <base/json.hpp>
#include <base/utils/stringUtils.hpp>
#include <cmstore/icmstore.hpp>
#include <router/iTesterAPI.hpp>
#include <schemf/ischema.hpp>

namespace api::tester::handlers
{
namespace
{
namespace eng = com::kelto::api::engine;
namespace proto = com::kelto::api::engine::tester;
using Resp = proto::RunPost_Response;
using Generic = eng::GenericStatus_Response;
using Level = ::router::test::Options::TraceLevel;

// Both routes keep weak pointers to the tester, store and validator and lock them for each
// request, so a registered handler does not prolong their lives. A run passes the queue, trace
// level, metadata, event and space checks in that order; the first failure becomes the answer.
// Only then is the event built, handed to the tester with its options and awaited, and the output
// is cleaned before it is shown and validated. The removal finds the session by its space, asks
// isTesterMade, and deletes the namespace before the session.
constexpr unsigned MIN_QUEUE = 1;
constexpr unsigned MAX_QUEUE = 127;
// Limit given to truncateWithSize when a rejected trace level, which is client text of any length,
// is quoted in the answer.
constexpr std::size_t LEVEL_LIMIT = 128;

// Also true for an empty text, since all_of holds over an empty range. The six characters are
// compared directly, so the locale plays no part.
bool blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos; });
}

// The agent metadata as sent, or the text refusing it. Only {} and {"kelto": {...}}
// are accepted, the latter checked against the schema.
std::variant<json::Json, std::string> checkedMetadata(const httplib::Request& request,
                                                      const std::weak_ptr<schemf::IValidator>& weakValidator)
{
    // Reads the request itself, not the parsed message; the caller uses the message only to learn
    // whether metadata was sent.
    auto found = jsonAtPointer(request, "/metadata", "Field /metadata cannot be empty");
    if (auto* error = std::get_if<std::string>(&found))
    {
        return *error;
    }
    auto& metadata = std::get<json::Json>(found);
    if (!metadata.isObject())
    {
        return std::string("Metadata must be a JSON object");
    }
    // For {} this stays an empty object, which has no leaves and passes the walk. The validator
    // must still be there, so even {} is refused once the schema is gone.
    json::Json checked("{}");
    if (!metadata.isEmpty())
    {
        // Counted before the lookup, so {"kelto": {}, "x": 1} is refused for the extra key, while
        // {"x": 1} gets as far as the missing root.
        if (metadata.getObject()->size() > 1)
        {
            return std::string("If not empty metadata must contain only 'kelto' as the top-level key");
        }
        auto kelto = metadata.getJson("/kelto");
        if (!kelto || !kelto->isObject())
        {
            return std::string("Metadata should contain 'kelto' as root");
        }
        checked = std::move(*kelto);
    }
    // The locked pointer keeps the validator alive for the whole walk.
    const auto validator = weakValidator.lock();
    if (!validator)
    {
        return std::string("Schema is not available");
    }
    // The walk starts below the root, so its name is put in front: {"kelto": {"a": {"b": 1}}} has
    // its leaf checked as kelto.a.b.
    std::string path = "kelto";
    std::string error;
    if (!validateMetadata(checked, *validator, path, error))
    {
        return error;
    }
    // The whole object goes back with its root key, not just the checked part. `metadata` is a
    // reference into `found`, so without the move it would be copied.
    return std::move(metadata);
}

// Trace options of a run on the space's session, or the tester's refusal.
std::variant<::router::test::Options, std::string>
runOptions(Level level, const std::string& space, const ::router::ITesterAPI& tester)
{
    ::router::test::Options options;
    options.environmentName = space;
    options.traceLevel = level;
    // Without tracing the tester is not asked for assets and the set stays empty. Otherwise every
    // asset it lists for the space is traced, as this route takes no list of its own.
    if (level != Level::NONE)
    {
        auto assets = tester.getAssets(space);
        if (auto* error = std::get_if<base::Error>(&assets))
        {
            return error->message;
        }
        // Swapped, not moved: g++ 12 takes the emptied set's own bucket for a heap block freed.
        options.assets.swap(std::get<std::unordered_set<std::string>>(assets));
    }
    return options;
}
} // namespace

// Works on an upper-cased copy, so "asset_only" and "Asset_Only" both match. Nothing is trimmed: "
// ALL" gives no level.
std::optional<Level> parseTraceLevel(std::string_view text)
{
    std::string upper(text);
    // The parameter is unsigned char because std::toupper is undefined for negative values, which
    // a plain char may hold for non-ASCII bytes.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper.empty() || upper == "NONE")
    {
        return Level::NONE;
    }
    if (upper == "ASSET_ONLY")
    {
        return Level::ASSET_ONLY;
    }
    if (upper == "ALL")
    {
        return Level::ALL;
    }
    return std::nullopt;
}

// Recurses with one shared path buffer that grows by a name on the way down and is cut back on the
// way up, so siblings start from the same prefix. Anything but an object is a leaf, so an array
// goes to the validator whole. An empty object passes.
bool validateMetadata(const json::Json& value,
                      const schemf::IValidator& validator,
                      std::string& path,
                      std::string& error)
{
    if (value.isObject())
    {
        // Held in a local: a range over the temporary's value would read freed members.
        const auto members = value.getObject().value();
        for (const auto& [name, member] : members)
        {
            const auto restored = path.size();
            path.append(path.empty() ? "" : ".").append(name);
            const bool passed = validateMetadata(member, validator, path, error);
            // Cut back before the outcome is looked at, so the path is restored on failure too;
            // `error` already holds its own copy of the full path.
            path.resize(restored);
            if (!passed)
            {
                return false;
            }
        }
        return true;
    }
    // Building the DotPath is inside the try as well, so a name it throws on is reported as a
    // failed field and does not escape the handler.
    try
    {
        if (std::holds_alternative<base::Error>(validator.validate(DotPath(path), value)))
        {
            error = "Metadata field '" + path + "' doesn't exist or doesn't match the expected one from the schema";
            return false;
        }
    }
    catch (const std::exception& e)
    {
        error = "Error validating metadata path '" + path + "': " + e.what();
        return false;
    }
    return true;
}

// The request's space serves as the session name, both for the asset lookup and for the run. A
// refusal sets the response and returns at once, so a refused request never reaches ingestTest.
httpsrv::Handler publicRunPost(const std::shared_ptr<::router::ITesterAPI>& tester,
                               const LogtestEventBuilder& eventBuilder,
                               const std::shared_ptr<schemf::IValidator>& validator)
{
    return [weakTester = std::weak_ptr(tester), eventBuilder, weakValidator = std::weak_ptr(validator)](
               const httplib::Request& request, httplib::Response& response)
    {
        // Holds either a finished answer or the request with the locked tester. `req` and `api`
        // below refer into it, so it has to live until the handler ends.
        auto locked = lockHandlerAndParse<proto::PublicRunPost_Request, Resp>(request, weakTester);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, api] = std::get<0>(locked);
        const auto refuse = [&response](const std::string& text) { response = badRequestResponse<Resp>(text); };

        // A number left out of a protobuf message reads as zero, so a missing queue and an
        // explicit 0 share this message.
        if (req.queue() == 0)
        {
            refuse("queue is required and must be non-zero (" + std::to_string(MIN_QUEUE) + ".."
                   + std::to_string(MAX_QUEUE) + ")");
            return;
        }
        if (req.queue() > MAX_QUEUE)
        {
            refuse("Invalid queue: " + std::to_string(req.queue()) + " (must be " + std::to_string(MIN_QUEUE) + ".."
                   + std::to_string(MAX_QUEUE) + ")");
            return;
        }
        const auto level = parseTraceLevel(req.trace_level());
        if (!level)
        {
            refuse("Invalid trace level: " + base::utils::string::truncateWithSize(req.trace_level(), LEVEL_LIMIT)
                   + ". Only support: NONE, ASSET_ONLY, ALL");
            return;
        }
        // Stays {} when no metadata is sent, so the builder gets an object either way.
        json::Json metadata("{}");
        if (req.has_metadata())
        {
            auto checked = checkedMetadata(request, weakValidator);
            if (auto* error = std::get_if<std::string>(&checked))
            {
                refuse(*error);
                return;
            }
            metadata = std::move(std::get<json::Json>(checked));
        }
        // Whitespace alone is refused, but an accepted event is passed on untrimmed.
        if (blank(req.event()))
        {
            refuse("event is required and cannot be empty");
            return;
        }
        if (req.space().empty())
        {
            refuse("space is required and cannot be empty");
            return;
        }

        std::shared_ptr<json::Json> event;
        try
        {
            // The checks above keep the queue within 1..127, so the cast loses nothing; unchecked,
            // 257 would turn into 1. An empty location is left to the builder, whose exception
            // becomes the answer below.
            event = eventBuilder(static_cast<unsigned char>(req.queue()), req.location(), req.event(), metadata);
        }
        catch (const std::exception& e)
        {
            refuse(std::string("Error parsing event: ") + e.what());
            return;
        }

        // Asked after the event is built, so a malformed event is reported ahead of a failed asset
        // lookup.
        auto options = runOptions(*level, req.space(), *api);
        if (auto* error = std::get_if<std::string>(&options))
        {
            refuse(*error);
            return;
        }
        auto output = awaitResult(api->ingestTest(std::move(event), std::get<::router::test::Options>(options)),
                                  api->getTestTimeout());
        if (auto* error = std::get_if<std::string>(&output))
        {
            refuse(*error);
            return;
        }
        auto& done = std::get<::router::test::Output>(output);
        // Temporary fields are neither shown nor validated.
        if (done.event)
        {
            // Must come before buildResult and validateOutput, which both read this event. Left
            // in, such a field could be reported as temporary_field_not_allowed.
            done.event->eraseByKeyPrefix("_");
        }

        Resp resp;
        try
        {
            *resp.mutable_result() = buildResult(done);
        }
        catch (const std::exception& e)
        {
            refuse(e.what());
            return;
        }
        // Validation is optional here: with the validator gone the run still answers, only without
        // that part. Sent metadata is stricter, as checkedMetadata refuses it in that case.
        if (auto schema = weakValidator.lock(); schema && done.event)
        {
            *resp.mutable_result()->mutable_validation() = validateOutput(*done.event, *schema);
        }
        resp.set_status(eng::OK);
        response = resultResponse(resp);
    };
}

httpsrv::Handler logtestDelete(const std::shared_ptr<::router::ITesterAPI>& tester,
                               const std::shared_ptr<cm::store::ICMStore>& store)
{
    return [weakTester = std::weak_ptr(tester), weakStore = std::weak_ptr(store)](const httplib::Request& request,
                                                                                 httplib::Response& response)
    {
        auto locked = lockHandlerAndParse<proto::LogtestDelete_Request, Generic>(request, weakTester);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, api] = std::get<0>(locked);
        const auto& space = req.space();
        if (space.empty())
        {
            response = badRequestResponse<Generic>("space is required and cannot be empty");
            return;
        }
        const auto content = weakStore.lock();
        if (!content)
        {
            response = badRequestResponse<Generic>("CMStore is not available");
            return;
        }
        auto session = api->getTestEntry(space);
        auto* entry = std::get_if<::router::test::Entry>(&session);
        // Any error from the lookup counts as nothing to remove and gets the same answer as a
        // finished removal, so the request can be repeated.
        if (!entry)
        {
            response = genericStatusResponse(std::nullopt);
            return;
        }
        const auto& namespaceId = entry->namespaceId;
        // Guards user content: a session found under this space but bound to a user's own
        // namespace is refused before anything is deleted.
        if (!isTesterMade(*entry))
        {
            response = badRequestResponse<Generic>("Refusing to delete space '" + space + "': its namespace '"
                                                   + namespaceId.toStr() + "' was not created by the tester");
            return;
        }
        // The namespace goes first, so a repeated request finishes a partial clean-up.
        try
        {
            if (content->existsNamespace(namespaceId))
            {
                content->deleteNamespace(namespaceId);
            }
        }
        catch (const std::exception& e)
        {
            response = badRequestResponse<Generic>("Cleanup: failed deleting namespace '" + namespaceId.toStr()
                                                   + "': " + e.what());
            return;
        }
        // Were the session removed first, a failure on the namespace would strand it: the next
        // request would find no session and report success.
        if (auto error = api->deleteTestEntry(space))
        {
            response = badRequestResponse<Generic>("Cleanup: failed deleting session '" + space + "': "
                                                   + error->message);
            return;
        }
        response = genericStatusResponse(std::nullopt);
    };
}
} // namespace api::tester::handlers
