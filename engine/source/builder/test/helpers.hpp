// Stand-in helpers with telling traces, for the stage and expression tests.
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
                         // Worked out once at build time and captured by value below. The returned
                         // filter outlives this call, so it must not hold on to the target or args
                         // references.
                         const auto pointer = target.jsonPath();
                         // at() throws when the list is empty, so an entry without arguments fails
                         // while building and not on an event.
                         const auto arg = args.at(0);
                         return [pointer, arg](const std::shared_ptr<const json::Json>& event)
                         {
                             // A reference compares two paths of the same event; a value compares
                             // the target with the literal. The casts are unchecked, so
                             // isReference() has to pick the branch.
                             const bool equal =
                                 arg->isReference()
                                     ? event->equalsAtPaths(pointer,
                                                            std::static_pointer_cast<Reference>(arg)->jsonPath())
                                     : event->equals(pointer, std::static_pointer_cast<Value>(arg)->value());
                             // The verdict is given twice, as the payload and as the success flag,
                             // with the trace text between them.
                             return Result<bool>(equal, std::string(equal ? "equal" : "different"), equal);
                         };
                     })});
    // Ignores its arguments, so "exists()" builds.
    registry.add<OpEntry>("exists",
                          OpEntry {schemf::Token {},
                                   FilterBuilder(
                                       [](const Reference& target, const OpArgs&, const BuildCtxPtr&) -> FilterOp
                                       {
                                           return [pointer = target.jsonPath()](
                                                      const std::shared_ptr<const json::Json>& event)
                                           {
                                               const bool has = event->exists(pointer);
                                               return Result<bool>(has, has);
                                           };
                                       })});
    // The target is a text that begins with the argument's.
    registry.add<OpEntry>(
        "starts_with",
        OpEntry {schemf::Token {},
                 FilterBuilder(
                     [](const Reference& target, const OpArgs& args, const BuildCtxPtr&) -> FilterOp
                     {
                         // The pointer is prepared at build time and reused for each event.
                         return [pointer = json::makeJsonPointer(target.jsonPath().c_str()), arg = args.at(0)](
                                    const std::shared_ptr<const json::Json>& event)
                         {
                             const auto [status, text] = event->readStringView(pointer);
                             // A reference argument gives no prefix, so the filter then fails on
                             // each event.
                             const auto prefix =
                                 arg->isValue() ? std::static_pointer_cast<Value>(arg)->value().getString() : std::nullopt;
                             // The status is tested before the text is used, and the prefix before
                             // it is dereferenced. An empty prefix holds for any string target.
                             const bool holds = status == json::Json::Found && prefix && text.starts_with(*prefix);
                             return Result<bool>(holds, holds);
                         };
                     })});
    // The argument's value, or a copy of the referenced field (failing when missing).
    auto mapBuilder = MapBuilder(
        [](const OpArgs& args, const BuildCtxPtr&) -> MapOp
        {
            const auto arg = args.at(0);
            // The argument is captured by value, since the args list may be gone when the
            // operation runs.
            return [arg](const std::shared_ptr<const json::Json>& event) -> Result<json::Json>
            {
                if (arg->isValue())
                {
                    // A literal succeeds whatever the event holds, and carries the trace "mapped".
                    return {std::static_pointer_cast<Value>(arg)->value(), std::string("mapped"), true};
                }
                auto value = event->getJson(std::static_pointer_cast<Reference>(arg)->jsonPath());
                if (!value)
                {
                    // The empty document is only a placeholder payload; the false flag marks the
                    // failure, and the tests expect the target to stay as it was.
                    return {json::Json {}, std::string("missing"), false};
                }
                // A copied field succeeds without a trace text, unlike a literal, and tests that
                // compare traces rely on this difference.
                return {std::move(*value), std::nullopt, true};
            };
        });
    // The empty token declares no output type, so a wrong type shows only when a value is written.
    registry.add<OpEntry>("map", OpEntry {schemf::Token {}, mapBuilder});
    // Claims to write a string.
    registry.add<OpEntry>("text", OpEntry {schemf::JTypeToken::create(json::Json::Type::String), mapBuilder});
    // A builder that refuses its arguments.
    registry.add<OpEntry>("refuse",
                          OpEntry {schemf::Token {},
                                   MapBuilder([](const OpArgs&, const BuildCtxPtr&) -> MapOp
                                              { throw std::runtime_error("bad arguments"); })});
}
