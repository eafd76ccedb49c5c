// The JSON argument parser, one value with the nesting limit.
#include <builder/parsers/argParsers.hpp>

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <base/json.hpp>
#include <base/jsonDepthLimit.hpp>

namespace builder::builders::parsers
{
namespace
{
// The 257th open container is refused.
constexpr unsigned MAX_NESTING = 256;
} // namespace

ArgParser getHelperJsonArgParser()
{
    return [](std::string_view text, std::size_t pos) -> parsec::Result<ArgPtr>
    {
        if (pos >= text.size())
        {
            return parsec::makeError<ArgPtr>("Expected Json", pos);
        }

        // The reader stops right after the first value and ignores what follows.
        rapidjson::MemoryStream stream(text.data() + pos, text.size() - pos);
        rapidjson::Reader reader;
        bool parsed = false;
        auto generate = [&](rapidjson::Document& document)
        {
            json::DepthLimitHandler<rapidjson::Document> handler(document, MAX_NESTING);
            parsed = !reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, handler).IsError();
            return parsed;
        };
        rapidjson::Document document;
        document.Populate(generate);
        if (!parsed)
        {
            return parsec::makeError<ArgPtr>("Error parsing json", pos);
        }

        const json::Json adopted(std::move(document));
        auto compact = std::make_shared<const json::Json>(json::Json::copyCompact(adopted));
        return parsec::makeSuccess<ArgPtr>(std::make_shared<Value>(std::move(compact)), pos + stream.Tell());
    };
}
} // namespace builder::builders::parsers
