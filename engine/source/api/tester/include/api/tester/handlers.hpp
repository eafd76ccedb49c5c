// The tester's HTTP handlers (sessions, table, test runs, the log test) for the engine's
// API server.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <httpsrv/handler.hpp>
#include <router/testTypes.hpp>

namespace json
{
class Json;
} // namespace json
namespace router
{
class ITesterAPI;
} // namespace router
namespace cm::store
{
class ICMStore;
} // namespace cm::store
namespace schemf
{
class IValidator;
} // namespace schemf

namespace api::tester::handlers
{
// Makes the event to test from its ingest line and the agent metadata; throws on a malformed line.
using EventBuilder = std::function<std::shared_ptr<json::Json>(std::string_view, const json::Json&)>;

// POST "/_internal/tester/session/post": the session name must be a resource
// name and is created under its full form.
httpsrv::Handler sessionPost(const std::shared_ptr<::router::ITesterAPI>& tester);
// POST "/_internal/tester/session/delete".
httpsrv::Handler sessionDelete(const std::shared_ptr<::router::ITesterAPI>& tester);
// POST "/_internal/tester/session/get": the name goes to the tester as received.
httpsrv::Handler sessionGet(const std::shared_ptr<::router::ITesterAPI>& tester,
                            const std::shared_ptr<cm::store::ICMStore>& store);
// POST "/_internal/tester/session/reload".
httpsrv::Handler sessionReload(const std::shared_ptr<::router::ITesterAPI>& tester);
// POST "/_internal/tester/table/get".
httpsrv::Handler tableGet(const std::shared_ptr<::router::ITesterAPI>& tester,
                          const std::shared_ptr<cm::store::ICMStore>& store);

// POST "/_internal/tester/run/post": one event through a session, waiting at
// most the tester's timeout; the output is validated while the validator lives.
httpsrv::Handler runPost(const std::shared_ptr<::router::ITesterAPI>& tester,
                         const EventBuilder& eventBuilder,
                         const std::shared_ptr<schemf::IValidator>& validator);

// Makes the event to test from its queue number, location, text and the agent
// metadata; throws when it cannot (an empty location).
using LogtestEventBuilder =
    std::function<std::shared_ptr<json::Json>(unsigned char, std::string_view, std::string_view, const json::Json&)>;

// POST "/logtest": one log line through the session named after a content space.
httpsrv::Handler publicRunPost(const std::shared_ptr<::router::ITesterAPI>& tester,
                               const LogtestEventBuilder& eventBuilder,
                               const std::shared_ptr<schemf::IValidator>& validator);
// DELETE "/logtest": the space's session and its namespace, when the tester made them.
httpsrv::Handler logtestDelete(const std::shared_ptr<::router::ITesterAPI>& tester,
                               const std::shared_ptr<cm::store::ICMStore>& store);

// Any letter case of "NONE", "ASSET_ONLY", "ALL"; empty is NONE; nothing for other texts.
std::optional<::router::test::Options::TraceLevel> parseTraceLevel(std::string_view text);

// Every leaf of `value` under the dotted `path` against the schema; on the
// first failure fills `error` and answers false. `path` is restored.
bool validateMetadata(const json::Json& value,
                      const schemf::IValidator& validator,
                      std::string& path,
                      std::string& error);
} // namespace api::tester::handlers
