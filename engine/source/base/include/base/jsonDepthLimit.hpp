// The nesting limit of the engine's JSON documents and the reader handler that enforces it.
#pragma once
#include <cstddef>
#include <cstdint>

#include <rapidjson/rapidjson.h>

namespace json
{
// Containers a parsed document may nest. A path of more levels is refused where it would
// set or build a document, so that no document nests far deeper than parse accepts and
// every one copies and prints without exhausting the stack.
constexpr unsigned MAX_DEPTH = 256;

// Throws std::runtime_error naming the path's levels.
[[noreturn]] void refuseDeepPath(size_t levels);

// Forwards a RapidJSON reader's events to `Handler` and refuses the container
// that would open past `maxDepth` nested ones; tooDeep() tells that this is why
// the parse stopped. A handler that checks more hides the events it checks and
// calls these.
template<typename Handler>
class DepthLimitHandler
{
public:
    DepthLimitHandler(Handler& handler, unsigned maxDepth)
        : m_handler(handler)
        , m_maxDepth(maxDepth)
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
        if (m_depth == m_maxDepth)
        {
            m_tooDeep = true;
            return false;
        }
        ++m_depth;
        return true;
    }

    Handler& m_handler;
    unsigned m_maxDepth;
    unsigned m_depth {0};
    bool m_tooDeep {false};
};
} // namespace json
