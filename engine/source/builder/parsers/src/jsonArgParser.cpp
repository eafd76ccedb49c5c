#include <builder/parsers/argParsers.hpp>

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <base/json.hpp>

namespace builder::builders::parsers
{
namespace
{
constexpr unsigned MAX_NESTING = 256;

// Builds the document while refusing the 257th open container.
class NestingLimitedHandler
{
public:
    explicit NestingLimitedHandler(rapidjson::Document& document)
        : m_document(document)
    {
    }

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned u) { return m_document.Uint(u); }
    bool Int64(int64_t i) { return m_document.Int64(i); }
    bool Uint64(uint64_t u) { return m_document.Uint64(u); }
    bool Double(double d) { return m_document.Double(d); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool copy)
    {
        return m_document.RawNumber(str, length, copy);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) { return m_document.String(str, length, copy); }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) { return m_document.Key(str, length, copy); }
    bool StartObject() { return open() && m_document.StartObject(); }
    bool EndObject(rapidjson::SizeType count)
    {
        --m_depth;
        return m_document.EndObject(count);
    }
    bool StartArray() { return open() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType count)
    {
        --m_depth;
        return m_document.EndArray(count);
    }

private:
    bool open() { return ++m_depth <= MAX_NESTING; }

    rapidjson::Document& m_document;
    unsigned m_depth {0};
};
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
            NestingLimitedHandler handler(document);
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
