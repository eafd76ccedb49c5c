// in_kvdb and not_in_kvdb: whether the target's text is a key of a database.
#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include "builders/helpers/common.hpp"
#include "builders/helpers/kvdb.hpp"

namespace builder::builders
{
// Builds both filters. The match flag is the answer from the store that lets an event pass: true
// for in_kvdb, false for not_in_kvdb.
FilterOp existanceCheck(const KVDBManagerPtr& kvdbManager,
                        const Reference& targetField,
                        const OpArgs& args,
                        const BuildCtxPtr& buildCtx,
                        bool match)
{
    utils::assertSize(args, 1);
    const auto dbName = detail::kvdbName(args);
    assertKVDBAvailable(*buildCtx, dbName);

    const auto& opName = buildCtx->context().opName;
    // The no-op gets true whatever match says, so both filters are treated alike when the database
    // may be missing.
    if (buildCtx->allowMissingDependencies())
    {
        return makeFilterNoOp(
            *buildCtx, true, fmt::format("{} -> Skipped KVDB resolution (allowMissingDependencies)", opName));
    }
    auto handler = detail::kvdbHandler(kvdbManager, *buildCtx, dbName);

    const bool trace = buildCtx->isTraceable();
    struct Data
    {
        bool trace;
        bool match;
        rapidjson::Pointer target;
        std::shared_ptr<kvdbstore::IKVDBHandler> handler;
        std::string success;
        std::string missing;
        std::string notString;
        std::string notFound;
        std::string found;
    };
    auto data = std::make_shared<const Data>(Data {
        trace,
        match,
        json::makeJsonPointer(targetField.jsonPath().c_str()),
        std::move(handler),
        detail::traceText(trace, "{} -> Success", opName),
        detail::traceText(trace, "{} -> Target field '{}' not found", opName, targetField.dotPath()),
        detail::traceText(trace, "{} -> Target field '{}' is not a string", opName, targetField.dotPath()),
        detail::traceText(trace, "{} -> Key not found in DB", opName),
        detail::traceText(trace, "{} -> Key found in DB", opName),
    });

    return [data](const std::shared_ptr<const json::Json>& event) -> base::result::Result<bool>
    {
        const auto [status, key] = event->readStringView(data->target);
        // A missing or non-string target fails for either value of match. So not_in_kvdb does not
        // pass an event merely because the field is absent.
        if (status != json::Json::Found)
        {
            return detail::fail(false, data->trace, status == json::Json::Missing ? data->missing : data->notString);
        }
        const bool found = data->handler->contains(std::string(key));
        // With match false and a key that is not in the database, both sides are false and the
        // filter succeeds.
        if (found == data->match)
        {
            return detail::succeed(true, data->trace, data->success);
        }
        // Reached only when found differs from match, so found alone picks the message: a key that
        // is present can only have failed the negated filter.
        return detail::fail(false, data->trace, found ? data->found : data->notFound);
    };
}
} // namespace builder::builders
