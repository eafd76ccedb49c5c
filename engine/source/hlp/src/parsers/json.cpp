#include <hlp/parsers/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "documentMapper.hpp"

namespace hlp::parsers
{
namespace
{
constexpr unsigned kMaxDepth = 256;

struct JSONParser
{
    std::string name;
    std::string target;
    std::string depthMessage;
};

// Forwards the reader's events to the document and refuses the container
// that would open beyond the nesting limit.
template<typename Handler>
class DepthHandler
{
public:
    explicit DepthHandler(Handler& handler)
        : m_handler(handler)
    {
    }

    bool Null() { return m_handler.Null(); }
    bool Bool(bool b) { return m_handler.Bool(b); }
    bool Int(int i) { return m_handler.Int(i); }
    bool Uint(unsigned u) { return m_handler.Uint(u); }
    bool Int64(int64_t i) { return m_handler.Int64(i); }
    bool Uint64(uint64_t u) { return m_handler.Uint64(u); }
    bool Double(double d) { return m_handler.Double(d); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool copy)
    {
        return m_handler.RawNumber(str, length, copy);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) { return m_handler.String(str, length, copy); }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) { return m_handler.Key(str, length, copy); }
    bool StartObject() { return open() && m_handler.StartObject(); }
    bool EndObject(rapidjson::SizeType memberCount)
    {
        --m_depth;
        return m_handler.EndObject(memberCount);
    }
    bool StartArray() { return open() && m_handler.StartArray(); }
    bool EndArray(rapidjson::SizeType elementCount)
    {
        --m_depth;
        return m_handler.EndArray(elementCount);
    }

    bool tooDeep() const { return m_tooDeep; }

private:
    bool open()
    {
        if (++m_depth > kMaxDepth)
        {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    Handler& m_handler;
    unsigned m_depth {0};
    bool m_tooDeep {false};
};

parser::SemParser getSemParser(json::Json value, const std::string& target)
{
    return [value = std::move(value), &target](std::string_view, bool) -> std::variant<parser::Mapper, base::Error>
    { return documentMapper(value, target); };
}

abs::Result<parser::SemToken> parse(const JSONParser& state, std::string_view input)
{
    if (input.empty())
    {
        return abs::makeFailure<parser::SemToken>(input, state.name);
    }
    // The reader wants a terminated text; a NUL in the input ends it there.
    const std::string text(input);
    rapidjson::StringStream stream(text.c_str());
    rapidjson::Reader reader;
    rapidjson::Document document;
    bool tooDeep = false;
    auto generator = [&](rapidjson::Document& handler)
    {
        DepthHandler<rapidjson::Document> depthHandler(handler);
        const bool parsed = !reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, depthHandler).IsError();
        tooDeep = depthHandler.tooDeep();
        return parsed;
    };
    document.Populate(generator);
    if (reader.HasParseError())
    {
        return abs::makeFailure<parser::SemToken>(input, tooDeep ? state.depthMessage : state.name);
    }
    const auto consumed = stream.Tell();
    auto semParser = state.target.empty() ? parser::noSemParser()
                                          : getSemParser(json::Json(std::move(document)), state.target);
    return abs::makeSuccess(parser::SemToken {input.substr(0, consumed), std::move(semParser)},
                            input.substr(consumed),
                            true);
}
} // namespace

parser::Parser getJSONParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("JSON parser do not accept arguments!");
    }
    auto state = std::make_shared<const JSONParser>(
        JSONParser {params.name,
                    params.targetField,
                    fmt::format("{}: {} ({})", params.name, "nesting depth exceeds the limit", kMaxDepth)});
    return [state](std::string_view input) { return parse(*state, input); };
}
} // namespace hlp::parsers
