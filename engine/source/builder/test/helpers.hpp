#pragma once
#include <memory>
#include <string>

#include <schemf/token.hpp>

#include "builders/types.hpp"

// Stand-ins for the helper families, with traces that show what they saw.
inline void registerFakeHelpers(builder::RegistryType& registry)
{
    using namespace builder::builders;
    using base::result::Result;

    // The target equals the argument (a value or another field).
    registry.add<OpEntry>(
        "filter",
        OpEntry {schemf::Token {},
                 FilterBuilder(
                     [](const Reference& target, const OpArgs& args, const BuildCtxPtr&) -> FilterOp
                     {
                         const auto pointer = target.jsonPath();
                         const auto arg = args.at(0);
                         return [pointer, arg](const std::shared_ptr<const json::Json>& event)
                         {
                             const bool equal =
                                 arg->isReference()
                                     ? event->equalsAtPaths(pointer,
                                                            std::static_pointer_cast<Reference>(arg)->jsonPath())
                                     : event->equals(pointer, std::static_pointer_cast<Value>(arg)->value());
                             return Result<bool>(equal, std::string(equal ? "equal" : "different"), equal);
                         };
                     })});
    registry.add<OpEntry>("exists",
                          OpEntry {schemf::Token {},
                                   FilterBuilder(
                                       [](const Reference& target, const OpArgs&, const BuildCtxPtr&) -> FilterOp
                                       {
                                           return [pointer = target.jsonPath()](
                                                      const std::shared_ptr<const json::Json>& event)
                                           {
                                               const bool has = event->exists(pointer);
                                               return Result<bool>(has, std::nullopt, has);
                                           };
                                       })});
    // The argument's value, or a copy of the referenced field (failing when missing).
    auto mapBuilder = MapBuilder(
        [](const OpArgs& args, const BuildCtxPtr&) -> MapOp
        {
            const auto arg = args.at(0);
            return [arg](const std::shared_ptr<const json::Json>& event) -> Result<json::Json>
            {
                if (arg->isValue())
                {
                    return {std::static_pointer_cast<Value>(arg)->value(), std::string("mapped"), true};
                }
                auto value = event->getJson(std::static_pointer_cast<Reference>(arg)->jsonPath());
                if (!value)
                {
                    return {json::Json {}, std::string("missing"), false};
                }
                return {std::move(*value), std::nullopt, true};
            };
        });
    registry.add<OpEntry>("map", OpEntry {schemf::Token {}, mapBuilder});
    // Claims to write a string.
    registry.add<OpEntry>("text", OpEntry {schemf::JTypeToken::create(json::Json::Type::String), mapBuilder});
    // A builder that refuses its arguments.
    registry.add<OpEntry>("refuse",
                          OpEntry {schemf::Token {},
                                   MapBuilder([](const OpArgs&, const BuildCtxPtr&) -> MapOp
                                              { throw std::runtime_error("bad arguments"); })});
}
