// The "map" helper: a literal copied per event or another field read into the target.
#include "builders/helpers/map.hpp"

#include <fmt/format.h>

#include <base/jsonDotPath.hpp>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders::opmap
{
using base::result::Result;

// Gives the schema something to check at build time. A literal can be checked by its value, while
// a reference has no value yet and can offer only its type.
DynValToken mapValidator()
{
    return [](const OpArgs& args, const schemf::IValidator& validator) -> schemf::Token
    {
        // Checked here as well as in mapBuilder because this function does not rely on the other
        // having run, and args[0] is indexed next.
        utils::assertSize(args, 1);
        if (args[0]->isValue())
        {
            return schemf::ValueToken::create(detail::asValue(args, 0)->value());
        }
        return detail::schemaTypeToken(validator, detail::asReference(args, 0)->dotPath());
    };
}

// The kind of argument is settled here once, so no event has to test it. mapValue and mapReference
// do not check the number or kind of arguments themselves, and a direct caller must do so first.
MapOp mapBuilder(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1);
    return args[0]->isValue() ? mapValue(args, buildCtx) : mapReference(args, buildCtx);
}

// Ignores the event and cannot fail. The result is a copy because the receiver may move from it or
// change it, while the literal is shared.
Result<json::Json> LiteralMap::operator()(const std::shared_ptr<const json::Json>&) const
{
    return detail::succeed(json::Json(*literal), trace, success);
}

MapOp mapValue(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    const bool trace = buildCtx->isTraceable();
    auto success = trace ? fmt::format("{} -> Success", buildCtx->context().opName) : std::string();
    // Shared read-only; every event gets its own copy.
    auto literal = std::make_shared<const json::Json>(detail::asValue(args, 0)->value());
    return LiteralMap {std::move(literal), trace, std::move(success)};
}

MapOp mapReference(const OpArgs& args, const BuildCtxPtr& buildCtx)
{
    const auto& reference = *detail::asReference(args, 0);
    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    auto success = trace ? fmt::format("{} -> Success", opName) : std::string();
    auto notFound = trace ? fmt::format("{} -> Reference '{}' not found", opName, reference.dotPath()) : std::string();
    // The function owns its path and messages. The reference above points into args, which need
    // not outlive this call.
    return [trace, success = std::move(success), notFound = std::move(notFound), path = reference.jsonPath()](
               const std::shared_ptr<const json::Json>& event) -> Result<json::Json>
    {
        auto value = event->getJson(path);
        if (!value)
        {
            // A failure still has to carry a value, so an empty Json goes with it.
            return detail::fail(json::Json {}, trace, notFound);
        }
        return detail::succeed(std::move(*value), trace, success);
    };
}
} // namespace builder::builders::opmap
