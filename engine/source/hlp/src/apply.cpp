// Collects the mappers of a parse result depth first and applies them to the event
// all or nothing, captures in a row together, with the failure texts of failed parses and conversions.
#include <hlp/apply.hpp>

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <fmt/format.h>

namespace hlp::parser
{
namespace
{
// The mappers of one run: the first ones in place, made only as they come
// (a run sets few), the rest (patterns with many fields) in a vector. In
// place, a capture is kept as what it writes (a mapper is kept too when the
// capture's text is its own), so that those in a row are written from there.
class MapperList
{
public:
    MapperList() = default;
    MapperList(const MapperList&) = delete;
    MapperList& operator=(const MapperList&) = delete;
    ~MapperList()
    {
        if (m_callables == 0)
        {
            return;
        }
        for (size_t i = 0; i < m_count; ++i)
        {
            if (m_captures[i].path == nullptr)
            {
                std::destroy_at(kept(i));
            }
        }
    }

    // Where the next capture is made in place, kept by keepSpare(), and room
    // for a text of its own: in place, the unused mapper storage of its slot.
    json::Capture& spare() noexcept { return *m_next; }
    char* spareRoom() noexcept { return m_nextRoom; }
    [[gnu::always_inline]] void keepSpare()
    {
        m_neverRefused &= json::PathWriter::neverRefused(*m_next);
        if (m_count < INLINE_MAPPERS) [[likely]]
        {
            advance();
            return;
        }
        keepSpareOutside();
    }

    [[gnu::noinline]] void keepSpareOutside()
    {
        if (m_spare.kind == json::Capture::Kind::STRING && m_spare.text.data == m_spareRoom)
        {
            m_more.push_back(Mapper::ownedString(*m_spare.path, {m_spareRoom, m_spare.text.size}));
            return;
        }
        m_more.push_back(Mapper::capture(m_spare));
    }

    void push(Mapper&& mapper)
    {
        if (mapper.isCapture() && !mapper.ownsText())
        {
            spare() = mapper.captured();
            keepSpare();
            return;
        }
        m_neverRefused &= mapper.isCapture() && json::PathWriter::neverRefused(mapper.captured());
        if (m_count == INLINE_MAPPERS)
        {
            m_more.push_back(std::move(mapper));
            return;
        }
        const Mapper* held = ::new (static_cast<void*>(m_inline + m_count * sizeof(Mapper))) Mapper(std::move(mapper));
        // Owned texts need no destructor; a callable is marked by a null path.
        if (held->isCapture())
        {
            m_captures[m_count] = held->captured();
        }
        else
        {
            m_captures[m_count].path = nullptr;
            ++m_callables;
        }
        advance();
    }

    // Whether applying may fail part way, so that a transaction must hold
    // the writes before the failure: a callable may, or a capture the writer
    // may refuse.
    bool mayFailPartWay() const noexcept { return !m_neverRefused; }

    // Captures in a row are written together; a callable writes on its own.
    void apply(json::PathWriter& writer) const
    {
        // Most runs: captures only, all in place.
        if (m_callables == 0 && m_more.empty())
        {
            writer.setCaptures(m_captures, m_count);
            return;
        }
        size_t from = 0;
        for (size_t i = 0; i < m_count; ++i)
        {
            if (m_captures[i].path == nullptr)
            {
                writer.setCaptures(m_captures + from, i - from);
                (*kept(i))(writer);
                from = i + 1;
            }
        }
        writer.setCaptures(m_captures + from, m_count - from);

        // The rest, in runs of at most what the array holds.
        json::Capture run[INLINE_MAPPERS];
        size_t held = 0;
        for (const auto& mapper : m_more)
        {
            if (!mapper.isCapture() || held == INLINE_MAPPERS)
            {
                writer.setCaptures(run, held);
                held = 0;
            }
            if (mapper.isCapture())
            {
                run[held++] = mapper.captured();
            }
            else
            {
                mapper(writer);
            }
        }
        writer.setCaptures(run, held);
    }

private:
    static constexpr size_t INLINE_MAPPERS = 16;

    // Past the slot in place just filled; after the last, the spare outside them.
    void advance() noexcept
    {
        ++m_count;
        ++m_next;
        m_nextRoom += sizeof(Mapper);
        if (m_count == INLINE_MAPPERS)
        {
            m_next = &m_spare;
            m_nextRoom = m_spareRoom;
        }
    }

    Mapper* kept(size_t i) const
    {
        return std::launder(reinterpret_cast<Mapper*>(const_cast<unsigned char*>(m_inline) + i * sizeof(Mapper)));
    }

    json::Capture m_captures[INLINE_MAPPERS];
    json::Capture m_spare;
    char m_spareRoom[Mapper::ownedTextSize];
    alignas(Mapper) unsigned char m_inline[INLINE_MAPPERS * sizeof(Mapper)];
    size_t m_count = 0;
    json::Capture* m_next = m_captures;
    char* m_nextRoom = reinterpret_cast<char*>(m_inline);
    // Of those in place, the ones that are no capture.
    size_t m_callables = 0;
    // No callable, and no capture the writer may refuse.
    bool m_neverRefused = true;
    std::vector<Mapper> m_more;
};

// Converts a token through its semantic parser's call and keeps its mapper;
// false, with the error, when the conversion fails.
[[gnu::noinline]] bool convertCalled(const SemToken& token, bool withDetail, MapperList& mappers, base::Error& error)
{
    auto converted = token.convert(withDetail);
    if (auto* mapper = std::get_if<Mapper>(&converted)) [[likely]]
    {
        if (*mapper)
        {
            mappers.push(std::move(*mapper));
        }
        return true;
    }
    if (withDetail)
    {
        error = std::move(std::get<base::Error>(converted));
    }
    return false;
}

// A plain conversion is made in line, into the list's next capture.
inline bool convertInto(const SemToken& token, bool withDetail, MapperList& mappers, base::Error& error)
{
    if (token.kept != nullptr
        && token.kept->capture(token.text, token.read, mappers.spare(), mappers.spareRoom())) [[likely]]
    {
        mappers.keepSpare();
        return true;
    }
    return convertCalled(token, withDetail, mappers, error);
}

// Depth first, a node before its nested parts. Most parts (the fields of a
// sequence) are a token, converted here without a call for each; a group is
// collected as a node of its own.
bool collect(const abs::Result<SemToken>& node, bool withDetail, MapperList& mappers, base::Error& error)
{
    if (node.hasValue && !convertInto(node.value, withDetail, mappers, error))
    {
        return false;
    }
    for (const auto& part : node.nested)
    {
        if (part.group != nullptr ? !collect(*part.group, withDetail, mappers, error)
                                  : !convertInto(part.value, withDetail, mappers, error))
        {
            return false;
        }
    }
    return true;
}
} // namespace

std::optional<base::Error> applyResult(const abs::Result<SemToken>& result, json::Json& event, bool withDetail)
{
    if (!result.success)
    {
        if (!withDetail)
        {
            return base::Error {};
        }
        return base::Error {fmt::format("Parser {} failed at: {}", result.trace, result.remaining)};
    }

    MapperList mappers;
    if (base::Error error; !collect(result, withDetail, mappers, error))
    {
        return error;
    }
    // No member index: the writer lives for one run only. A refused write
    // takes back the ones before it: the alternative leaves nothing behind.
    json::PathWriter writer(event, std::numeric_limits<size_t>::max());
    if (!mappers.mayFailPartWay())
    {
        mappers.apply(writer);
        return std::nullopt;
    }
    writer.begin();
    try
    {
        mappers.apply(writer);
    }
    catch (...)
    {
        writer.rollback();
        throw;
    }
    writer.commit();
    return std::nullopt;
}
} // namespace hlp::parser
