// A SAX pass over a JSON text that remembers each object's member names with their lines.
#include <base/jsonRepeatedMember.hpp>

#include <cstddef>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/reader.h>

#include <base/jsonDepthLimit.hpp>
#include <line_format/lineFormat.hpp>

namespace json
{
namespace
{
// The text as a RapidJSON input stream that counts the lines it has read.
class LineStream
{
public:
    using Ch = char;

    explicit LineStream(std::string_view text)
        : m_text(text)
    {
    }

    Ch Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    Ch Take()
    {
        const Ch c = Peek();
        if (m_at < m_text.size())
        {
            ++m_at;
            m_line += c == '\n' ? 1 : 0;
        }
        return c;
    }
    std::size_t Tell() const { return m_at; }
    std::size_t line() const { return m_line; }

    // Not written to: the reader parses without the in-situ flag.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    std::string_view m_text;
    std::size_t m_at {0};
    std::size_t m_line {1};
};

class Names : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Names>
{
public:
    explicit Names(const LineStream& stream)
        : m_stream(stream)
    {
    }

    bool StartObject()
    {
        m_open.emplace_back();
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        m_open.pop_back();
        return true;
    }
    bool Key(const char* name, rapidjson::SizeType length, bool)
    {
        const auto [first, fresh] = m_open.back().emplace(std::string(name, length), m_stream.line());
        if (!fresh)
        {
            m_found = fmt::format("JSON member '{}' at line {} is already set at line {} of the same object",
                                  base::logging::boundedPrintable(first->first, 200),
                                  m_stream.line(),
                                  first->second);
        }
        return fresh;
    }
    // Every other event is a value: nothing to remember.
    bool Default() { return true; }

    const std::optional<std::string>& found() const { return m_found; }

private:
    const LineStream& m_stream;
    std::vector<std::unordered_map<std::string, std::size_t>> m_open;
    std::optional<std::string> m_found;
};
} // namespace

std::optional<std::string> repeatedMember(std::string_view text)
{
    LineStream stream(text);
    Names names(stream);
    DepthLimitHandler<Names> limited(names, MAX_DEPTH);
    rapidjson::Reader reader;
    reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, limited);
    return names.found();
}
} // namespace json
