// The parse stage: logpar expressions compiled per field, tried in order, and the first
// full match's captures written.
#include "builders/stage/parse.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <hlp/combinator.hpp>
#include <logpar/sharedParsers.hpp>

#include "builders/directTerm.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
namespace
{
using base::result::makeFailure;
using base::result::makeSuccess;
using Event = std::shared_ptr<json::Json>;

// What one alternative needs per event, fixed at build time.
struct Alternative
{
    bool trace;
    // Shared with the same expression's alternatives in other builds.
    std::shared_ptr<const hlp::logpar::Compiled> compiled;
    // A text without it fails to match: passed over without running the
    // parser. Empty when traced, as a trace tells where the parser failed.
    hlp::parser::combinator::HeldLiteral held;
    std::shared_ptr<const rapidjson::Pointer> source;
    std::string missingSource;
    std::string failurePrefix;
    std::string success;

    // Whether the source's text matched, its captures then written; when
    // traced, a failure's text in *failure.
    bool matched(json::Json& event, std::string* failure) const
    {
        auto [status, text] = event.readStringView(*source);
        if (status != json::Json::Found)
        {
            if (trace)
            {
                *failure = missingSource;
            }
            return false;
        }
        if (!held.empty() && !held.foundIn(text))
        {
            return false;
        }
        // Mappers hold views of the text while they write into the event. A
        // short text lives inside its JSON value, which a mapper writing the
        // source field overwrites in place; a copy that short costs no
        // allocation. Longer texts live in the document's pool, which
        // keeps them until the document goes.
        std::string shortCopy;
        if (text.size() < sizeof(rapidjson::Value))
        {
            shortCopy.assign(text);
            text = shortCopy;
        }
        if (auto error = runHlpParser(compiled->parser, text, event, trace))
        {
            if (trace)
            {
                *failure = failurePrefix + *error;
            }
            return false;
        }
        return true;
    }

    // Traced: the result says what matched or why not. By reference: the
    // event is the call's own, moved on, not moved into another parameter first.
    base::result::Result<Event> operator()(Event&& event) const
    {
        std::string failure;
        if (!matched(*event, &failure))
        {
            return makeFailure(std::move(event), std::move(failure));
        }
        return makeSuccess(std::move(event), success);
    }
};

base::FormulaPtr buildAlternative(const json::Json& item,
                                  const BuildCtxPtr& buildCtx,
                                  hlp::logpar::SharedParsers& parsers,
                                  bool last)
{
    const auto members = item.getObject();
    if (!members)
    {
        throw std::runtime_error(
            fmt::format("Invalid json item type: Expected an \"object\" but got \"{}\"", item.typeName()));
    }
    if (members->size() != 1)
    {
        throw std::runtime_error(
            fmt::format("Invalid json item size: Expected exactly one element but got {}", members->size()));
    }
    const auto& [field, value] = members->front();
    const auto sourcePointer = json::Json::dotPathToPointer(field);
    const auto text = value.getString();
    if (!text)
    {
        throw std::runtime_error(
            fmt::format("Invalid logpar expression type for field \"{}\": Expected a \"string\" but got \"{}\"",
                        sourcePointer,
                        value.typeName()));
    }
    const auto expression = buildCtx->definitions().replace(*text);

    std::shared_ptr<const hlp::logpar::Compiled> compiled;
    try
    {
        compiled = parsers.get(expression);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("An error occurred while parsing a log: {}", e.what()));
    }

    // The last alternative is run as it is: what reaches it is mostly what it
    // is there for, and the test would cost a scan of every such text.
    const bool trace = buildCtx->isTraceable();
    using hlp::parser::combinator::HeldLiteral;
    const auto held = trace || last ? HeldLiteral {} : hlp::parser::combinator::heldLiteral(compiled->parser);
    const auto traceName = fmt::format("{}: {}", sourcePointer, expression);
    try
    {
        Alternative alternative {trace,
                                 compiled,
                                 held,
                                 std::make_shared<const rapidjson::Pointer>(json::makeJsonPointer(sourcePointer.c_str())),
                                 fmt::format("[{}] -> Failure: Parameter \"{}\" reference not found or is not a string",
                                             traceName,
                                             sourcePointer),
                                 fmt::format("[{}] -> Failure: Parse operation failed: ", traceName),
                                 fmt::format("[{}] -> Success", traceName)};
        // Untraced, the backend calls the match itself: no result is made for each event.
        auto term = trace ? TransformTerm::create(expression, std::move(alternative))
                          : directTerm(expression,
                                       [alternative = std::move(alternative)](
                                           json::Json& event, const std::shared_ptr<const json::Json>&)
                                       { return alternative.matched(event, nullptr); });
        // A text the parser cannot match fails before anything is written.
        if (compiled->guard)
        {
            auto guard = *compiled->guard;
            guard.pointer = sourcePointer;
            if (guard.also)
            {
                auto also = *guard.also;
                also.pointer = sourcePointer;
                guard.also = std::make_shared<const base::TermGuard>(std::move(also));
            }
            term->setGuard(std::make_shared<const base::TermGuard>(std::move(guard)));
        }
        return term;
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format(
            "[builder::opBuilderLogParser(json)] Exception creating [{}: {}]: {}", sourcePointer, expression, e.what()));
    }
}
} // namespace

StageBuilder getParseBuilder(std::shared_ptr<hlp::logpar::Logpar> logpar, std::size_t debugLvl)
{
    if (debugLvl > 1)
    {
        throw std::runtime_error("[builder::opBuilderLogParser] Invalid debug level: expected 0 or 1");
    }
    if (!logpar)
    {
        throw std::runtime_error("[builder::opBuilderLogParser] Invalid logpar");
    }

    return [parsers = std::make_shared<hlp::logpar::SharedParsers>(std::move(logpar))](
               const json::Json& definition, const BuildCtxPtr& buildCtx) -> base::FormulaPtr
    {
        const auto items = definition.getArray();
        if (!items)
        {
            throw std::runtime_error(
                fmt::format("Stage '{}' expects an array but got '{}'", "parse", definition.typeName()));
        }
        if (items->empty())
        {
            throw std::runtime_error(
                fmt::format("Stage '{}' expects a non-empty array but got an empty array", "parse"));
        }
        std::vector<base::FormulaPtr> alternatives;
        alternatives.reserve(items->size());
        for (std::size_t i = 0; i < items->size(); ++i)
        {
            alternatives.push_back(buildAlternative((*items)[i], buildCtx, *parsers, i + 1 == items->size()));
        }
        return base::Or::create("parse", std::move(alternatives));
    };
}
} // namespace builder::builders
