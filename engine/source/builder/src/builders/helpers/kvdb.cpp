// The KVDB helper builders, the integration's database check, the no-op terms and the
// database handle lookup.
#include "builders/helpers/kvdb.hpp"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "builders/helpers/common.hpp"

namespace builder::builders
{
// Binds the database manager to the KVDB helpers and provides the steps they share. Each factory
// returns a builder that holds the manager and calls the real helper when a term is built; the
// paired variants use one function with a different flag. The shared steps read the database name,
// check it against the integration and obtain the handle, in the order KVDBGetArray shows. The
// no-op makers supply the operation used when the database is not to be resolved.
TransformBuilder getOpBuilderKVDBGet(KVDBManagerPtr kvdbManager)
{
    return [kvdbManager = std::move(kvdbManager)](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return KVDBGet(kvdbManager, target, args, ctx, false); };
}

TransformBuilder getOpBuilderKVDBGetMerge(KVDBManagerPtr kvdbManager)
{
    // The manager is moved into the lambda, which shares its ownership, so it stays alive as long
    // as the returned builder does.
    return [kvdbManager = std::move(kvdbManager)](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return KVDBGet(kvdbManager, target, args, ctx, true); };
}

FilterBuilder getOpBuilderKVDBMatch(KVDBManagerPtr kvdbManager)
{
    return [kvdbManager = std::move(kvdbManager)](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return existanceCheck(kvdbManager, target, args, ctx, true); };
}

FilterBuilder getOpBuilderKVDBNotMatch(KVDBManagerPtr kvdbManager)
{
    // The last argument is the wanted outcome of the key test; this one and the positive filter
    // differ in nothing else.
    return [kvdbManager = std::move(kvdbManager)](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return existanceCheck(kvdbManager, target, args, ctx, false); };
}

TransformBuilder getOpBuilderKVDBGetArray(KVDBManagerPtr kvdbManager)
{
    return [kvdbManager = std::move(kvdbManager)](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return KVDBGetArray(kvdbManager, target, args, ctx); };
}

TransformBuilder getOpBuilderHelperKVDBDecodeBitmask(KVDBManagerPtr kvdbManager)
{
    return [kvdbManager = std::move(kvdbManager)](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return OpBuilderHelperKVDBDecodeBitmask(target, args, ctx, kvdbManager); };
}

void assertKVDBAvailable(const IBuildCtx& buildCtx, const std::string& name)
{
    // Without a list of databases there is nothing to check against, so every name passes.
    if (!buildCtx.context().availableKvdbs)
    {
        return;
    }
    // There are three outcomes: empty for a name not declared, false for a disabled one and true
    // for one that may be used. Emptiness has to be tested before the value is read.
    const auto enabled = buildCtx.isKvdbAvailable(name);
    if (!enabled)
    {
        throw std::runtime_error(fmt::format(
            "KVDB '{}' is not declared in the integration. Add it to the integration's KVDB list before using it.",
            name));
    }
    if (!*enabled)
    {
        throw std::runtime_error(
            fmt::format("KVDB '{}' is disabled in the integration. Enable it to use this helper.", name));
    }
}

TransformOp makeTransformNoOp(const IBuildCtx& buildCtx, std::string text)
{
    // The trace flag and the text are held by the lambda, so it does not refer back to the build
    // context. The event is handed on without being read or written.
    return [trace = buildCtx.isTraceable(), text = std::move(text)](std::shared_ptr<json::Json> event)
    { return detail::succeed(std::move(event), trace, text); };
}

FilterOp makeFilterNoOp(const IBuildCtx& buildCtx, bool value, std::string text)
{
    // The event parameter is unnamed because the answer was fixed at build time.
    return [trace = buildCtx.isTraceable(), value, text = std::move(text)](const std::shared_ptr<const json::Json>&)
    { return detail::succeed(value, trace, text); };
}
} // namespace builder::builders

namespace builder::builders::detail
{
std::string kvdbName(const OpArgs& args)
{
    // The name must be a literal, since the database is resolved while building and no event
    // exists yet to read a field from.
    utils::assertValue(args, 0);
    const auto name = asValue(args, 0)->value();
    if (!name.isString())
    {
        throw std::runtime_error(
            fmt::format("Expected db name 'string' as first argument but got '{}'", name.str()));
    }
    // The string test above guarantees that the optional holds a value.
    return *name.getString();
}

std::shared_ptr<kvdbstore::IKVDBHandler> kvdbHandler(const KVDBManagerPtr& kvdbManager,
                                                     const IBuildCtx& buildCtx,
                                                     const std::string& name)
{
    // An unset reader fails with the build context's own error.
    const auto& reader = buildCtx.getStoreNSReader();
    try
    {
        // The manager must be set by the time this runs. KVDBGetArray returns its no-op before
        // this call, so that path does not need one.
        return kvdbManager->getKVDBHandler(reader, name);
    }
    catch (const std::exception& e)
    {
        // The rethrown error names the database, which the underlying message may not do.
        throw std::runtime_error(fmt::format("Engine KVDB builder: failed to load KVDB '{}': {}", name, e.what()));
    }
}
} // namespace builder::builders::detail
