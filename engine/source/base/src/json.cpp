// The JSON document's parse (depth limit, surrogates, exact numbers), printing, reads,
// writes and merges.
#include <base/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <fast_float/fast_float.h>
#include <fmt/format.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <base/jsonDepthLimit.hpp>

namespace json
{
namespace
{
using rapidjson::SizeType;
using Pool = rapidjson::MemoryPoolAllocator<>;

constexpr size_t ARENA_CHUNK = 1024;
constexpr size_t MIN_COMPACT_BLOCK = 2048;
// Past this depth a compact copy stops counting and takes overflow chunks.
constexpr unsigned SIZING_DEPTH = 257;

// Whether a string's text holds a \u escape of a low surrogate that no
// high surrogate escape stands before. The text is raw JSON already read by
// the reader, so every backslash in it starts an escape.
bool hasLoneLowSurrogate(const char* text, size_t length)
{
    auto hex4 = [&](size_t at)
    {
        unsigned value = 0;
        for (size_t i = at; i < at + 4; ++i)
        {
            const char c = text[i];
            value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return value;
    };
    for (size_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] != '\\')
        {
            continue;
        }
        if (text[i + 1] != 'u' || i + 6 > length)
        {
            ++i;
            continue;
        }
        const unsigned codepoint = hex4(i + 2);
        if (codepoint >= 0xDC00 && codepoint <= 0xDFFF)
        {
            return true;
        }
        // A high surrogate's partner escape was checked by the reader.
        i += codepoint >= 0xD800 && codepoint <= 0xDBFF ? 11 : 5;
    }
    return false;
}

bool decodesLowSurrogate(const char* str, size_t length)
{
    for (const char* p = str; length > 1;)
    {
        const auto* hit = static_cast<const char*>(std::memchr(p, 0xED, length - 1));
        if (hit == nullptr)
        {
            return false;
        }
        if ((static_cast<unsigned char>(hit[1]) & 0xF0) >= 0xB0)
        {
            return true;
        }
        length -= static_cast<size_t>(hit + 1 - p);
        p = hit + 1;
    }
    return false;
}

// Builds the document, refusing nesting deeper than MAX_DEPTH containers and
// lone low surrogate escapes, which this version of the reader lets through.
template<typename Stream>
class StrictHandler : public DepthLimitHandler<rapidjson::Document>
{
public:
    StrictHandler(rapidjson::Document& doc, const Stream& stream, const char* begin)
        : DepthLimitHandler(doc, MAX_DEPTH)
        , m_stream(stream)
        , m_begin(begin)
    {
    }

    bool String(const char* str, SizeType length, bool copy)
    {
        return checked(str, length) && DepthLimitHandler::String(str, length, copy);
    }
    bool Key(const char* str, SizeType length, bool copy)
    {
        return checked(str, length) && DepthLimitHandler::Key(str, length, copy);
    }

    // Numbers come as text: the reader's full-precision conversion misreads a
    // zero mantissa with a large exponent ("0e92" gave 3.9e289). Integers get the
    // reader's own types; other numbers are converted exactly by fast_float.
    bool RawNumber(const char* str, SizeType length, bool)
    {
        const char* const end = str + length;
        if (std::find_if(str, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end)
        {
            const bool minus = *str == '-';
            uint64_t magnitude = 0;
            const auto [last, error] = std::from_chars(str + minus, end, magnitude);
            if (error == std::errc() && last == end)
            {
                if (minus)
                {
                    return magnitude <= 0x80000000ULL ? Int(static_cast<int32_t>(0U - static_cast<uint32_t>(magnitude)))
                           : magnitude <= 0x8000000000000000ULL ? Int64(static_cast<int64_t>(0ULL - magnitude))
                                                                 : Double(-static_cast<double>(magnitude));
                }
                return magnitude <= 0xFFFFFFFFULL ? Uint(static_cast<unsigned>(magnitude)) : Uint64(magnitude);
            }
        }
        double value = 0;
        const auto result = fast_float::from_chars(str, end, value);
        if (result.ec != std::errc() || result.ptr != end || std::isinf(value))
        {
            m_numberTooBig = true;
            return false;
        }
        return Double(value);
    }

    bool loneSurrogate() const { return m_loneSurrogate; }
    bool numberTooBig() const { return m_numberTooBig; }

private:
    // A lone low surrogate decodes to ED B0..BF; only then is the raw text
    // since the previous string looked at.
    bool checked(const char* str, SizeType length)
    {
        const size_t end = m_stream.Tell();
        if (decodesLowSurrogate(str, length)
            && hasLoneLowSurrogate(m_begin + m_afterLastString, end - m_afterLastString))
        {
            m_loneSurrogate = true;
            return false;
        }
        m_afterLastString = end;
        return true;
    }

    const Stream& m_stream;
    const char* m_begin;
    size_t m_afterLastString {0};
    bool m_loneSurrogate {false};
    bool m_numberTooBig {false};
};

// The reader parses a copy of a string stream and leaves the original at the
// start; the handler reads the position, so it must see the stream itself.
struct NulTerminatedStream : rapidjson::StringStream
{
    using rapidjson::StringStream::StringStream;
};

template<typename Stream>
void parseStream(rapidjson::Document& doc, Stream& stream, const char* begin)
{
    rapidjson::ParseResult result;
    bool tooDeep = false;
    bool loneSurrogate = false;
    bool numberTooBig = false;
    auto generator = [&](rapidjson::Document& target)
    {
        StrictHandler<Stream> handler(target, stream, begin);
        rapidjson::Reader reader;
        // Numbers as text, converted by the handler: every double that str()
        // writes reads back unchanged.
        result = reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
        tooDeep = handler.tooDeep();
        loneSurrogate = handler.loneSurrogate();
        numberTooBig = handler.numberTooBig();
        return !result.IsError();
    };
    doc.Populate(generator);
    if (!result.IsError())
    {
        return;
    }
    auto code = result.Code();
    if (loneSurrogate)
    {
        code = rapidjson::kParseErrorStringUnicodeSurrogateInvalid;
    }
    else if (numberTooBig)
    {
        code = rapidjson::kParseErrorNumberTooBig;
    }
    else if (code == rapidjson::kParseErrorStringEscapeInvalid && begin[result.Offset()] != '\\')
    {
        // This reader version reports a raw control byte as a bad escape.
        code = rapidjson::kParseErrorStringInvalidEncoding;
    }
    const std::string reason = tooDeep ? fmt::format("{} ({})", "nesting depth exceeds the limit", MAX_DEPTH)
                                       : std::string(rapidjson::GetParseError_En(code));
    throw std::runtime_error(fmt::format("JSON document could not be parsed: {}", reason));
}

constexpr size_t roundUp(size_t value, size_t step)
{
    return (value + step - 1) / step * step;
}

// Longest string a value keeps inside itself, found by asking the library.
size_t inlineLimit()
{
    static const size_t limit = []
    {
        for (size_t n = 1; n <= 64; ++n)
        {
            Pool pool;
            const std::string text(n, 'x');
            rapidjson::Value value(text.data(), static_cast<SizeType>(n), pool);
            if (pool.Size() > 0)
            {
                return n - 1;
            }
        }
        return size_t {0};
    }();
    return limit;
}

// Bytes a pool keeps for itself at the start of a block handed to it.
size_t poolOverhead()
{
    static const size_t overhead = []
    {
        alignas(std::max_align_t) char probe[256];
        Pool pool(probe, sizeof(probe), ARENA_CHUNK);
        return sizeof(probe) - pool.Capacity();
    }();
    return overhead;
}

size_t stringBytes(SizeType length)
{
    return length <= inlineLimit() ? 0 : roundUp(static_cast<size_t>(length) + 1, 8);
}

size_t compactBytes(const rapidjson::Value& value, unsigned depth)
{
    if (depth == SIZING_DEPTH)
    {
        return 0;
    }
    switch (value.GetType())
    {
        case rapidjson::kObjectType:
        {
            size_t bytes = sizeof(rapidjson::Value::Member) * value.MemberCount();
            for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
            {
                bytes += compactBytes(it->name, depth + 1) + compactBytes(it->value, depth + 1);
            }
            return bytes;
        }
        case rapidjson::kArrayType:
        {
            size_t bytes = sizeof(rapidjson::Value) * value.Size();
            for (const auto& element : value.GetArray())
            {
                bytes += compactBytes(element, depth + 1);
            }
            return bytes;
        }
        case rapidjson::kStringType: return stringBytes(value.GetStringLength());
        default: return 0;
    }
}

size_t compactBlockSize(size_t used)
{
    return used <= MIN_COMPACT_BLOCK ? MIN_COMPACT_BLOCK : roundUp(used, ARENA_CHUNK);
}

// A default document's pool lives at the start of a block that also holds
// its first chunk, as large as the library's own first chunk. Freed blocks
// wait for the thread's next document, so a document built and dropped per
// event costs no heap call.
constexpr size_t FIRST_CHUNK = 64 * 1024;
constexpr size_t POOL_SLOT = roundUp(sizeof(Pool), alignof(std::max_align_t));
constexpr size_t KEPT_BLOCKS = 4;

size_t firstBlockBytes()
{
    static const size_t bytes = POOL_SLOT + poolOverhead() + FIRST_CHUNK;
    return bytes;
}

// Trivial, so usable until the thread's storage goes; closed once drained.
struct FreeBlocks
{
    void* blocks[KEPT_BLOCKS];
    size_t count;
    bool closed;
};
thread_local FreeBlocks t_freeBlocks {};

struct FreeBlocksDrain
{
    ~FreeBlocksDrain()
    {
        while (t_freeBlocks.count != 0)
        {
            ::operator delete(t_freeBlocks.blocks[--t_freeBlocks.count]);
        }
        t_freeBlocks.closed = true;
    }
};
thread_local FreeBlocksDrain t_freeBlocksDrain;

Pool* reusedPool()
{
    void* block =
        t_freeBlocks.count != 0 ? t_freeBlocks.blocks[--t_freeBlocks.count] : ::operator new(firstBlockBytes());
    auto* chunk = static_cast<char*>(block) + POOL_SLOT;
    return ::new (block) Pool(chunk, firstBlockBytes() - POOL_SLOT);
}

void giveBack(Pool* pool) noexcept
{
    pool->~Pool();
    if (!t_freeBlocks.closed && t_freeBlocks.count < KEPT_BLOCKS)
    {
        // Registers the drain with the thread the first time.
        static_cast<void>(&t_freeBlocksDrain);
        t_freeBlocks.blocks[t_freeBlocks.count++] = pool;
        return;
    }
    ::operator delete(pool);
}
} // namespace

void Json::PoolRelease::operator()(rapidjson::MemoryPoolAllocator<>* pool) const noexcept
{
    if (reused)
    {
        giveBack(pool);
    }
    else
    {
        delete pool;
    }
}

Json::Json()
    : m_arenaPool(reusedPool(), PoolRelease(true))
    , m_document(m_arenaPool.get())
{
}

Json::Json(const Json& other)
    : Json()
{
    m_document.CopyFrom(other.m_document, m_document.GetAllocator());
}

Json::Json(Json&& other) noexcept
    : m_arenaBlock(std::move(other.m_arenaBlock))
    , m_arenaPool(std::move(other.m_arenaPool))
    , m_document(std::move(other.m_document))
{
}

Json& Json::operator=(Json&& other) noexcept
{
    if (this != &other)
    {
        m_document = std::move(other.m_document);
        m_arenaPool = std::move(other.m_arenaPool);
        m_arenaBlock = std::move(other.m_arenaBlock);
    }
    return *this;
}

Json& Json::operator=(const Json& other)
{
    if (this != &other)
    {
        *this = Json(other);
    }
    return *this;
}

Json::~Json() = default;

Json::Json(rapidjson::Document&& document)
    : m_document(std::move(document))
{
}

Json::Json(ArenaTag, size_t blockSize, bool zeroFill)
    : m_arenaBlock(zeroFill ? new char[blockSize]() : new char[blockSize])
    , m_arenaPool(new Pool(m_arenaBlock.get(), blockSize, ARENA_CHUNK))
    , m_document(m_arenaPool.get())
{
}

Json::Json(const rapidjson::Value& value)
    // The library's pool refuses a block with no room past its own header.
    : Json(ArenaTag {}, std::max<size_t>(compactBytes(value, 0), 8) + poolOverhead(), false)
{
    rapidjson::Value copy(value, m_document.GetAllocator());
    static_cast<rapidjson::Value&>(m_document) = copy;
}

Json::Json(const rapidjson::Value::ConstObject& object)
    : Json()
{
    auto& alloc = m_document.GetAllocator();
    m_document.SetObject();
    for (const auto& member : object)
    {
        m_document.AddMember(rapidjson::Value(member.name, alloc), rapidjson::Value(member.value, alloc), alloc);
    }
}

Json Json::copyCompact(const Json& other)
{
    // Sized from the value, not from the pool: a pool also counts what was
    // overwritten, and the copies kept by a built policy are many.
    return Json(static_cast<const rapidjson::Value&>(other.m_document));
}

Json::Json(const char* text)
    : Json()
{
    NulTerminatedStream stream(text);
    parseStream(m_document, stream, text);
}

Json::Json(std::string_view text)
    : Json()
{
    parse(text);
}

Json::Json(std::string_view text, size_t arenaHint)
    : Json(ArenaTag {}, compactBlockSize(arenaHint == 0 ? text.size() : arenaHint), true)
{
    parse(text);
}

void Json::parse(std::string_view text)
{
    rapidjson::MemoryStream memory(text.data(), text.size());
    // The encoded stream skips a leading byte-order mark.
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    parseStream(m_document, stream, text.data());
}

// The library offers the allocator only through a non-const accessor.
size_t Json::TEST_allocatedBytes() const
{
    return const_cast<rapidjson::Document&>(m_document).GetAllocator().Size();
}

size_t Json::TEST_poolCapacity() const
{
    return const_cast<rapidjson::Document&>(m_document).GetAllocator().Capacity();
}
} // namespace json
