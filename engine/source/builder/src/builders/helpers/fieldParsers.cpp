// The parse_ helpers: a field parser over the source's whole text, its mappers writing
// at the target.
#include "builders/helpers/fieldParsers.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/jsonDotPath.hpp>
#include <hlp/combinator.hpp>
#include <hlp/parsers/eof.hpp>

#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"
#include "builders/stage/parse.hpp"

namespace builder::builders::optransform::detail
{
namespace
{
using base::result::Result;
using EventPtr = std::shared_ptr<json::Json>;

// Counts the whole argument list, the source at index 0 included, so it is not a limit on the
// options alone.
constexpr std::size_t MAX_ARGS = 150;

// Turns the arguments after the source into the factory's option texts, in order: ($src, "a", "b")
// gives {"a", "b"}, and ($src) gives an empty list.
std::vector<std::string> parserOptions(const OpArgs& args)
{
    for (std::size_t i = 1; i < args.size(); ++i)
    {
        utils::assertValue(args, i);
    }
    std::vector<std::string> options;
    // The subtraction is unsigned and would wrap on an empty list; the caller has already asserted
    // at least one argument.
    options.reserve(args.size() - 1);
    for (std::size_t i = 1; i < args.size(); ++i)
    {
        const auto value = builders::detail::asValue(args, i)->value();
        if (!value.isString())
        {
            // A literal of another type, such as 5, is rejected while the helper is built and not
            // turned into the text "5".
            throw std::runtime_error(fmt::format("Got non 'string' parameter {}", value.str()));
        }
        options.push_back(*value.getString());
    }
    return options;
}
} // namespace

TransformOp specificHLPBuilder(const Reference& targetField,
                               const OpArgs& args,
                               const BuildCtxPtr& buildCtx,
                               const hlp::ParserBuilder& factory)
{
    // Must come first: reading argument 0 and sizing the options below both rely on a non-empty
    // list.
    utils::assertSize(args, 1, MAX_ARGS);
    utils::assertRef(args, 0);
    const auto assetType = builders::detail::assetType(*buildCtx);
    if (!buildCtx->allowedFields().check(assetType, DotPath(targetField.dotPath())))
    {
        throw std::runtime_error(fmt::format("Field '{}' is not allowed in '{}'", targetField.dotPath(), assetType));
    }

    auto parser = factory(hlp::Params {
        fmt::format("<{}>", targetField.dotPath()), targetField.jsonPath(), {std::string()}, parserOptions(args)});
    // Without this a parser that stops early would succeed on a prefix: one that reads only digits
    // would accept "12abc" and drop "abc".
    auto eof = hlp::parsers::getEofParser(hlp::Params {"EOF", "", {}, {}});
    auto whole = hlp::parser::combinator::all({std::move(parser), std::move(eof)});

    const auto& source = *builders::detail::asReference(args, 0);
    // A source whose type the validator does not give passes here, and the string check then falls
    // to each event.
    if (const auto type = builders::detail::schemaJsonType(buildCtx->validator(), source.dotPath());
        type && *type != json::Json::Type::String)
    {
        throw std::runtime_error(
            fmt::format("Expected source reference to be of type 'string' but got '{}' which is of type '{}'",
                        source.dotPath(),
                        json::typeToString(*type)));
    }

    const bool trace = buildCtx->isTraceable();
    const auto& opName = buildCtx->context().opName;
    // Captures locals by reference, so it may only run while building. The texts it makes are
    // stored in the returned operation, which formats none of them per event and keeps no
    // reference to the arguments or the context.
    const auto traced = [&](const char* format)
    { return builders::detail::traceText(trace, format, opName, source.dotPath()); };
    return [trace,
            parser = std::move(whole),
            pointer = json::makeJsonPointer(source.jsonPath().c_str()),
            missing = traced("{} -> Reference '{}' doesn't exist"),
            notString = traced("{} -> Reference '{}' is not a string"),
            prefix = traced("{} -> "),
            success = traced("{} -> Success")](EventPtr event) -> Result<EventPtr>
    {
        // The text is a view into the event, so it must not be used once the event has been
        // written to.
        const auto [status, text] = event->readStringView(pointer);
        if (status == json::Json::Missing)
        {
            return builders::detail::fail(std::move(event), trace, missing);
        }
        if (status == json::Json::NotString)
        {
            return builders::detail::fail(std::move(event), trace, notString);
        }
        // The mappers may write over the source itself: parse from a copy.
        const std::string copy(text);
        // A set result is the error text. On success the mapped values are already in this same
        // event, which is then handed on.
        if (auto error = runHlpParser(parser, copy, *event, trace))
        {
            return builders::detail::fail(std::move(event), trace, prefix, *error);
        }
        return builders::detail::succeed(std::move(event), trace, success);
    };
}
} // namespace builder::builders::optransform::detail

namespace builder::builders::optransform
{
// The returned builder owns the factory and lends it to each build; specificHLPBuilder calls it at
// once and does not keep it.
TransformBuilder getParseHelperBuilder(hlp::ParserBuilder factory)
{
    return [factory = std::move(factory)](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return detail::specificHLPBuilder(target, args, ctx, factory); };
}
} // namespace builder::builders::optransform
