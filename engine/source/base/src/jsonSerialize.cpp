// The document's printing: pure ASCII output with UTF-8 repair, fast escaping of short
// texts, and the indented form.
#include <base/json.hpp>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A short text is read as one block of sixteen bytes, past its end: not where
// the address sanitizer watches every byte.
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__)
#define KELTO_SHORT_TEXT_BLOCKS 1
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#undef KELTO_SHORT_TEXT_BLOCKS
#endif
#endif
#endif

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/ieee754.h>
#include <rapidjson/internal/itoa.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <base/logging.hpp>
#include <base/utils/stringUtils.hpp>

#include "jsonShortString.hpp"
#include "jsonWalk.hpp"

namespace json
{
namespace
{
using rapidjson::SizeType;
using Value = rapidjson::Value;
using AsciiWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
using IndentedWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
using NameSets = std::vector<std::unordered_set<std::string_view>>;

std::atomic<bool> g_sanitizedWarned {false};

// The writer decodes a lead byte's whole sequence without looking at the
// length; refuse a string whose last lead byte would take it past the end.
inline bool tailFits(const char* data, size_t length)
{
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    const size_t start = length > 3 ? length - 3 : 0;
    unsigned char high = 0;
    for (size_t i = start; i < length; ++i)
    {
        high |= s[i];
    }
    if (high < 0xC0)
    {
        return true;
    }
    for (size_t i = start; i < length; ++i)
    {
        const unsigned char b = s[i];
        const size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
        if (i + need > length)
        {
            return false;
        }
    }
    return true;
}

template<typename T>
T load(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template<typename T>
void store(char* at, T value)
{
    std::memcpy(at, &value, sizeof(T));
}

// Whether the writer copies all eight bytes as they are: printable ASCII or
// DEL, no quote and no backslash.
inline bool isPlainWord(uint64_t word)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    auto hasBelow = [](uint64_t bytes, uint64_t bound) { return ((bytes - ones * bound) & ~bytes & highs) != 0; };
    return (word & highs) == 0 && !hasBelow(word, 0x20) && !hasBelow(word ^ (ones * '"'), 1)
           && !hasBelow(word ^ (ones * '\\'), 1);
}

#if defined(__SSE2__)
// All ones in each byte the writer copies as it is, in two compares: flipping
// bit 1 takes the quote to the space and the bytes below the space to bytes
// below it, and the signed compare takes every byte of 0x80 or more as below
// it too; the backslash is the one byte left. Asked for the bytes to escape,
// the compiler turned the compare into one more and a negation.
inline __m128i plainBytes(__m128i bytes)
{
    return _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')),
                            _mm_cmpgt_epi8(_mm_xor_si128(bytes, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x20)));
}

// One bit per byte the writer would not copy as it is.
inline unsigned escapedBytes(__m128i bytes)
{
    return static_cast<unsigned>(_mm_movemask_epi8(plainBytes(bytes))) ^ 0xFFFFU;
}

inline bool isPlainBlock(__m128i bytes)
{
    return escapedBytes(bytes) == 0;
}
#endif

// Where the lowest set bit of bits that are not all zero stands, as a full
// register: the builtin's int is widened again by an instruction where an
// address takes it. The instruction is tzcnt, which a processor without it
// runs as bsf, the same for bits that are not all zero.
inline size_t lowestSetBit(unsigned bits)
{
#if defined(__x86_64__)
    size_t count;
    __asm__("rep bsfl %1, %k0" : "=r"(count) : "r"(bits) : "cc");
    return count;
#else
    return static_cast<size_t>(__builtin_ctz(bits));
#endif
}

#if defined(KELTO_SHORT_TEXT_BLOCKS)
// The smallest page: a block that does not cross one of these is readable where its first byte is.
constexpr uintptr_t PAGE_BYTES = 4096;
#endif

// Whether the writer copies this byte as it is.
inline bool isPlainByte(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// Where the first byte the writer would not copy as it is stands, or the length.
SizeType firstEscaped(const char* data, SizeType length)
{
    SizeType i = 0;
#if defined(__SSE2__)
    for (; length - i >= 16; i += 16)
    {
        if (const auto escaped = escapedBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i))))
        {
            return i + static_cast<SizeType>(__builtin_ctz(escaped));
        }
    }
#endif
    for (; length - i >= 8 && isPlainWord(load<uint64_t>(data + i)); i += 8)
    {
    }
    while (i < length && isPlainByte(static_cast<unsigned char>(data[i])))
    {
        ++i;
    }
    return i;
}

// Copies a plain text, checking it on the way, in one pass: sixteen bytes at a
// time where it is long enough (copyPlainBlocks), words of eight otherwise
// (copyPlainWords). Short texts are read as two overlapping loads and padded
// with a plain byte, so no length costs a loop over single bytes. False when
// it is not plain; what was copied is then of no use.
#if defined(__SSE2__)
// A text of sixteen bytes or more: two blocks a step, checked together, as
// most such texts are a few blocks long, while more than a block comes
// before the last one; then a block when any is left before it, and the last
// block, each of which may overlap what came before it.
inline bool copyPlainBlocks(char* to, const char* from, SizeType length)
{
    const char* const lastBlock = from + length - 16;
    for (; lastBlock - from > 16; from += 32, to += 32)
    {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        if (_mm_movemask_epi8(_mm_and_si128(plainBytes(head), plainBytes(tail))) != 0xFFFF)
        {
            return false;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), tail);
    }
    if (lastBlock - from > 0)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        if (!isPlainBlock(bytes))
        {
            return false;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    }
    // Where the last block goes, which may be before `to`.
    const auto rest = lastBlock - from;
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lastBlock));
    if (!isPlainBlock(last))
    {
        return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + rest), last);
    return true;
}
#endif

// A text of any length, checked without the vector registers.
bool copyPlainWords(char* to, const char* from, SizeType length)
{
    constexpr uint64_t padding = 0x6161616161616161ULL;
    if (length >= 8)
    {
        for (SizeType i = 0; i + 8 < length; i += 8)
        {
            const auto word = load<uint64_t>(from + i);
            if (!isPlainWord(word))
            {
                return false;
            }
            store(to + i, word);
        }
        const auto last = load<uint64_t>(from + length - 8);
        if (!isPlainWord(last))
        {
            return false;
        }
        store(to + length - 8, last);
        return true;
    }
    if (length >= 4)
    {
        const auto head = load<uint32_t>(from);
        const auto tail = load<uint32_t>(from + length - 4);
        if (!isPlainWord(head | static_cast<uint64_t>(tail) << 32))
        {
            return false;
        }
        store(to + length - 4, tail);
        store(to, head);
        return true;
    }
    if (length >= 2)
    {
        const auto head = load<uint16_t>(from);
        const auto tail = load<uint16_t>(from + length - 2);
        if (!isPlainWord(head | static_cast<uint64_t>(tail) << 16 | padding << 32))
        {
            return false;
        }
        store(to + length - 2, tail);
        store(to, head);
        return true;
    }
    if (length == 1)
    {
        if (!isPlainWord(static_cast<unsigned char>(from[0]) | padding << 8))
        {
            return false;
        }
        to[0] = from[0];
    }
    return true;
}

// Free memory at the end of the text being written: `at` is the next byte, `end` the first one past the memory.
struct Room
{
    char* at;
    char* end;
};

// The compact text, written first into memory kept per thread and appended
// to the caller's string in one copy once whole: a string cannot grow without
// filling its new bytes, this memory grows without. A text not kept leaves
// the caller's string as it was.
class TextSink
{
public:
    explicit TextSink(std::string& text)
        : m_text(text)
        , m_data(t_memory.data.get())
        , m_capacity(t_memory.capacity)
    {
    }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;
    ~TextSink()
    {
        if (m_kept)
        {
            m_text.append(m_data, m_size);
        }
        if (m_capacity > KEPT_CAPACITY)
        {
            t_memory = {};
        }
    }

    Room room() const { return {m_data, m_data + m_capacity}; }

    // At least n free bytes after `at`, what comes before it kept.
    __attribute__((noinline)) Room grow(char* at, size_t n)
    {
        const auto size = static_cast<size_t>(at - m_data);
        const auto capacity = std::max({FIRST_CAPACITY, 2 * m_capacity, size + n});
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (size != 0)
        {
            std::memcpy(data.get(), m_data, size);
        }
        t_memory = {std::move(data), capacity};
        m_data = t_memory.data.get();
        m_capacity = capacity;
        return {m_data + size, m_data + capacity};
    }

    // The text, which ends before `end`, is whole.
    void keep(const char* end)
    {
        m_size = static_cast<size_t>(end - m_data);
        m_kept = true;
    }

private:
    struct Memory
    {
        std::unique_ptr<char[]> data;
        size_t capacity {0};
    };
    // A thread keeps no more of a large text between texts.
    static constexpr size_t KEPT_CAPACITY = 64 * 1024;
    static constexpr size_t FIRST_CAPACITY = 4096;
    static thread_local Memory t_memory;

    std::string& m_text;
    char* m_data;
    size_t m_capacity;
    size_t m_size {0};
    bool m_kept {false};
};

thread_local TextSink::Memory TextSink::t_memory;

// Room for a short text (one the library keeps inside its value): its
// opening quote, the block of sixteen bytes stored whole, and the two bytes
// past the block that closing a text of thirteen bytes stores (closeText).
constexpr size_t SHORT_TEXT_ROOM = 3 + 16;
// Room any other text needs besides its bytes: the same, and then for a
// separator and a short text, so that a long name leaves room for a short value.
constexpr size_t TEXT_ROOM = SHORT_TEXT_ROOM + 1 + SHORT_TEXT_ROOM;
// Room for any other token: a number's digits (dtoa writes at most 25), a word, brackets, a separator.
constexpr size_t TOKEN_ROOM = 32;

// The quoted text and the separator after it when the text is not plain: the
// plain bytes before the first that is not copied as it is, then the library's
// escaping of the rest. A null `at` when the text is not valid UTF-8.
__attribute__((noinline, cold)) Room
escapedText(TextSink& sink, char* at, char* end, const char* data, SizeType length, char separator)
{
    // Kept per thread, so that escaping allocates nothing.
    thread_local rapidjson::StringBuffer escaped;
    const auto plain = firstEscaped(data, length);
    escaped.Clear();
    AsciiWriter writer(escaped);
    if (!tailFits(data, length) || !writer.String(data + plain, length - plain))
    {
        return {nullptr, nullptr};
    }
    // The library's text without its opening quote.
    const auto rest = escaped.GetSize() - 1;
    if (static_cast<size_t>(end - at) < 1 + plain + rest + TEXT_ROOM)
    {
        const auto room = sink.grow(at, 1 + plain + rest + TEXT_ROOM);
        at = room.at;
        end = room.end;
    }
    at[0] = '"';
    std::memcpy(at + 1, data, plain);
    std::memcpy(at + 1 + plain, escaped.GetString() + 1, rest);
    at[1 + plain + rest] = separator;
    return {at + 2 + plain + rest, end};
}

// The writer's helpers are inlined into its loops, where the place being
// written (`at`, and `end` past the memory) is a pair of locals, kept in
// registers; the calls out of line take and give it back by value.
#define KELTO_WRITER_STEP __attribute__((always_inline)) inline

KELTO_WRITER_STEP void ensure(TextSink& sink, char*& at, char*& end, size_t n)
{
    // Compared as addresses, one instruction less than as the room left.
    if (reinterpret_cast<uintptr_t>(at) + n > reinterpret_cast<uintptr_t>(end))
    {
        const auto room = sink.grow(at, n);
        at = room.at;
        end = room.end;
    }
}

// The closing quote of a text of that length opened at `at`, and the separator
// after it, in one store of four bytes: the two after them are in the room
// every text leaves after itself, written over by what comes next.
KELTO_WRITER_STEP char* closeText(char* at, size_t length, char separator)
{
    store(at + length + 1, static_cast<uint32_t>('"' | static_cast<unsigned char>(separator) << 8));
    return at + length + 3;
}

KELTO_WRITER_STEP void word(char*& at, const char* data, size_t length)
{
    std::memcpy(at, data, length);
    at += length;
}

// Two digits of a number below a hundred.
KELTO_WRITER_STEP void digitPair(char* at, uint32_t pair)
{
    std::memcpy(at, rapidjson::internal::GetDigitsLut() + 2 * pair, 2);
}

// The digits of a number below ten thousand, by pairs, without a leading zero.
KELTO_WRITER_STEP void upToFourDigits(char*& at, uint32_t value)
{
    uint32_t low = value;
    if (value >= 100)
    {
        const uint32_t high = value / 100;
        low = value - high * 100;
        if (high >= 10)
        {
            digitPair(at, high);
            at += 2;
        }
        else
        {
            *at++ = static_cast<char>('0' + high);
        }
        digitPair(at, low);
        at += 2;
        return;
    }
    if (low >= 10)
    {
        digitPair(at, low);
        at += 2;
        return;
    }
    *at++ = static_cast<char>('0' + low);
}

// The digits of an unsigned number, as the library writes them: the few of
// most numbers (ports, ids, counts) by pairs inline, a longer one by the library.
KELTO_WRITER_STEP void unsignedText(char*& at, uint32_t value)
{
    if (value < 10000)
    {
        upToFourDigits(at, value);
        return;
    }
    if (value < 100000000)
    {
        const uint32_t high = value / 10000;
        const uint32_t low = value - high * 10000;
        upToFourDigits(at, high);
        const uint32_t hundreds = low / 100;
        digitPair(at, hundreds);
        digitPair(at + 2, low - hundreds * 100);
        at += 4;
        return;
    }
    at = rapidjson::internal::u32toa(value, at);
}

// The library's digits of a number; false when it is not finite.
KELTO_WRITER_STEP bool number(char*& at, const Value& value)
{
    if (value.IsDouble())
    {
        const double number = value.GetDouble();
        if (rapidjson::internal::Double(number).IsNanOrInf())
        {
            return false;
        }
        at = rapidjson::internal::dtoa(number, at, AsciiWriter::kDefaultMaxDecimalPlaces);
    }
    else if (value.IsInt())
    {
        at = rapidjson::internal::i32toa(value.GetInt(), at);
    }
    else if (value.IsUint())
    {
        at = rapidjson::internal::u32toa(value.GetUint(), at);
    }
    else if (value.IsInt64())
    {
        at = rapidjson::internal::i64toa(value.GetInt64(), at);
    }
    else
    {
        at = rapidjson::internal::u64toa(value.GetUint64(), at);
    }
    return true;
}

Room grownTextOf(TextSink& sink, char* at, size_t room, const char* data, SizeType length, char separator);
Room wordTextOf(TextSink& sink, char* at, char* end, const char* data, SizeType length, char separator);

// The quoted text of the bytes and the separator after it: a plain text
// copied whole, checked on the way. A null `at` when it is not valid UTF-8.
// Every call out of it is its last step, so that the common path keeps no
// register across a call and saves none.
__attribute__((noinline)) Room
textOf(TextSink& sink, char* at, char* end, const char* data, SizeType length, char separator)
{
    if (static_cast<size_t>(end - at) < length + TEXT_ROOM)
    {
        return grownTextOf(sink, at, length + TEXT_ROOM, data, length, separator);
    }
    *at = '"';
#if defined(__SSE2__)
    if (length >= 16)
    {
        if (!copyPlainBlocks(at + 1, data, length))
        {
            return escapedText(sink, at, end, data, length, separator);
        }
        return {closeText(at, length, separator), end};
    }
#endif
#if defined(KELTO_SHORT_TEXT_BLOCKS)
    // Shorter than a block but not empty (the pointer of an empty text may be
    // its end), and the block within the text's page: checked and copied
    // whole, the bytes after the text left out of the check.
    if (length - 1 < 15 && (reinterpret_cast<uintptr_t>(data) & (PAGE_BYTES - 1)) <= PAGE_BYTES - 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        if ((escapedBytes(bytes) & ((1U << length) - 1)) != 0)
        {
            return escapedText(sink, at, end, data, length, separator);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1), bytes);
        return {closeText(at, length, separator), end};
    }
#endif
    return wordTextOf(sink, at, end, data, length, separator);
}

// textOf's copy by words, out of its common path: the words' masks would
// take registers that path then saves and restores.
__attribute__((noinline)) Room
wordTextOf(TextSink& sink, char* at, char* end, const char* data, SizeType length, char separator)
{
    if (!copyPlainWords(at + 1, data, length))
    {
        return escapedText(sink, at, end, data, length, separator);
    }
    return {closeText(at, length, separator), end};
}

#if defined(__SSE2__)
// textOf of a string value.
__attribute__((noinline, cold)) Room valueTextOf(TextSink& sink, char* at, char* end, const Value& string, char separator)
{
    return textOf(sink, at, end, string.GetString(), string.GetStringLength(), separator);
}
#endif

// textOf once the memory holds room bytes after `at`.
__attribute__((noinline, cold)) Room
grownTextOf(TextSink& sink, char* at, size_t room, const char* data, SizeType length, char separator)
{
    const auto grown = sink.grow(at, room);
    return textOf(sink, grown.at, grown.end, data, length, separator);
}

// A short plain text (one the library keeps inside its value,
// jsonShortString.hpp) quoted and followed by the separator, its sixteen
// bytes checked and stored as one block in room the caller made
// (SHORT_TEXT_ROOM); false, with nothing written, for any other value. Such a text is followed by a zero (the
// library's terminator, or its room left when it is thirteen long), so that
// it is plain when the first byte to escape is the one just after it.
#if defined(__SSE2__)
static_assert(RAPIDJSON_48BITPOINTER_OPTIMIZATION == 1 && sizeof(Value) == 16 && std::endian::native == std::endian::little,
              "the string layout");
// Byte 15 of a value, the high byte of its flags: this bit is set for a short text.
constexpr unsigned char INLINE_BIT = 0x10;

KELTO_WRITER_STEP bool shortText(char*& at, const Value& value, char separator)
{
    // Byte 15 the high byte of the flags, byte 13 the text's room left: read
    // from memory, as taking them out of the block costs more.
    const auto* raw = reinterpret_cast<const unsigned char*>(&value);
    if ((raw[15] & INLINE_BIT) == 0)
    {
        return false;
    }
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw));
    const auto length = lowestSetBit(escapedBytes(bytes));
    if (__builtin_expect(length + raw[13] != SHORT_STRING_BYTES, 0))
    {
        return false;
    }
    *at = '"';
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1), bytes);
    at = closeText(at, length, separator);
    return true;
}
#endif

#if defined(__SSE2__)
// A text the library keeps out of its value, of four to sixty-four bytes,
// quoted and followed by the separator: checked and copied as four or two
// blocks or words that may overlap, read within its bytes, without a loop or
// a call, in room the caller made (FEW_BLOCKS_ROOM); false, with nothing of
// use written, for any other length or a text that is not plain.
constexpr size_t FEW_BLOCKS_ROOM = 64 + TEXT_ROOM;

KELTO_WRITER_STEP bool fewBlocksText(char*& at, const char* data, SizeType length, char separator)
{
    if (length - 16 <= 16)
    {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + length - 16));
        if (_mm_movemask_epi8(_mm_and_si128(plainBytes(head), plainBytes(tail))) != 0xFFFF)
        {
            return false;
        }
        *at = '"';
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1 + length - 16), tail);
        at = closeText(at, length, separator);
        return true;
    }
    // Ids and most messages: the first two blocks and the last two.
    if (length - 33 < 32)
    {
        const auto* head = reinterpret_cast<const __m128i*>(data);
        const auto* tail = reinterpret_cast<const __m128i*>(data + length - 32);
        const __m128i first = _mm_loadu_si128(head);
        const __m128i second = _mm_loadu_si128(head + 1);
        const __m128i third = _mm_loadu_si128(tail);
        const __m128i fourth = _mm_loadu_si128(tail + 1);
        if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(plainBytes(first), plainBytes(second)),
                                            _mm_and_si128(plainBytes(third), plainBytes(fourth))))
            != 0xFFFF)
        {
            return false;
        }
        *at = '"';
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 17), second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1 + length - 32), third);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1 + length - 16), fourth);
        at = closeText(at, length, separator);
        return true;
    }
    if (length - 8 < 8)
    {
        const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + length - 8)));
        if (!isPlainBlock(bytes))
        {
            return false;
        }
        *at = '"';
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 1), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 1 + length - 8), _mm_unpackhi_epi64(bytes, bytes));
        at = closeText(at, length, separator);
        return true;
    }
    if (length - 4 < 4)
    {
        const auto head = load<uint32_t>(data);
        const auto tail = load<uint32_t>(data + length - 4);
        if ((escapedBytes(_mm_cvtsi64_si128(static_cast<long long>(head | static_cast<uint64_t>(tail) << 32))) & 0xFFU)
            != 0)
        {
            return false;
        }
        *at = '"';
        store(at + 1, head);
        store(at + 1 + length - 4, tail);
        at = closeText(at, length, separator);
        return true;
    }
    return false;
}
#endif

// The quoted text of a string value and the separator after it (a name's
// colon, a value's comma); false when it is not valid UTF-8.
KELTO_WRITER_STEP bool text(TextSink& sink, char*& at, char*& end, const Value& string, char separator)
{
#if defined(__SSE2__)
    if (shortText(at, string, separator))
    {
        return true;
    }
    // A text out of the value: its length and its pointer, the low six bytes of
    // the last word, read where the library keeps them, as the library's getters
    // would ask again where the text is.
    const auto* raw = reinterpret_cast<const unsigned char*>(&string);
    if ((raw[15] & INLINE_BIT) == 0)
    {
        const auto* data = reinterpret_cast<const char*>(load<uint64_t>(reinterpret_cast<const char*>(raw) + 8)
                                                         & 0x0000FFFFFFFFFFFFULL);
        const auto length = load<SizeType>(reinterpret_cast<const char*>(raw));
        if (reinterpret_cast<uintptr_t>(at) + FEW_BLOCKS_ROOM <= reinterpret_cast<uintptr_t>(end)
            && fewBlocksText(at, data, length, separator))
        {
            return true;
        }
        const auto out = textOf(sink, at, end, data, length, separator);
        at = out.at;
        end = out.end;
        return at != nullptr;
    }
    // A short text to escape: taken from the value again out of line, so that
    // the common path keeps nothing of it for this one.
    const auto out = valueTextOf(sink, at, end, string, separator);
#else
    const auto out = textOf(sink, at, end, string.GetString(), string.GetStringLength(), separator);
#endif
    at = out.at;
    end = out.end;
    return at != nullptr;
}

// Containers nested at most this deep are written by the compact writer's
// stack or by the library's writer through recursion, which costs less per
// value than the walk's own stack; a document nested deeper is left to the
// walk, so that no document can exhaust the thread's stack.
constexpr unsigned RECURSION_DEPTH = 32;

// A scalar's compact text and a separator after it, in TOKEN_ROOM the caller
// made; false at a text that is not valid UTF-8 or a number that is not finite.
KELTO_WRITER_STEP bool scalarText(TextSink& sink, char*& at, char*& end, const Value& value)
{
    switch (value.GetType())
    {
        // Written with its separator.
        case rapidjson::kStringType: return text(sink, at, end, value, ',');
        case rapidjson::kNumberType:
            if (!number(at, value))
            {
                return false;
            }
            break;
        case rapidjson::kNullType: word(at, "null", 4); break;
        case rapidjson::kFalseType: word(at, "false", 5); break;
        case rapidjson::kTrueType: word(at, "true", 4); break;
        case rapidjson::kObjectType:
        case rapidjson::kArrayType: return false;
    }
    *at++ = ',';
    return true;
}

// Room for a member whose name and value are short: a short text, and a
// short text or any other token.
constexpr size_t MEMBER_ROOM = SHORT_TEXT_ROOM + TOKEN_ROOM;

// An empty container's brackets; false, with nothing written, for any other value.
KELTO_WRITER_STEP bool emptyText(char*& at, const Value& value)
{
    if (value.IsObject() ? value.MemberCount() != 0 : !value.IsArray() || !value.Empty())
    {
        return false;
    }
    word(at, value.IsObject() ? "{}" : "[]", 2);
    return true;
}

// What is left after writing a value.
enum class Written
{
    WHOLE,
    // A container that is not empty, nothing of it written yet.
    OPENED,
    FAILED
};

// A value's compact text and a separator after it, in TOKEN_ROOM the caller
// made, but for a container that is not empty. FAILED at a text that is not
// valid UTF-8 or a number that is not finite.
KELTO_WRITER_STEP Written valueText(TextSink& sink, char*& at, char*& end, const Value& value)
{
    if (value.IsString())
    {
        return text(sink, at, end, value, ',') ? Written::WHOLE : Written::FAILED;
    }
    if (value.IsUint())
    {
        unsignedText(at, value.GetUint());
        *at++ = ',';
        return Written::WHOLE;
    }
    if (!value.IsObject() && !value.IsArray())
    {
        return scalarText(sink, at, end, value) ? Written::WHOLE : Written::FAILED;
    }
    if (emptyText(at, value))
    {
        *at++ = ',';
        return Written::WHOLE;
    }
    return Written::OPENED;
}

// A container being written: its members or its elements still to write.
struct Open
{
    const void* next;
    const void* end;
    bool object;
};

// The container's opening bracket, and all of it still to write.
KELTO_WRITER_STEP Open opened(char*& at, const Value& container)
{
    if (container.IsObject())
    {
        *at++ = '{';
        return {&*container.MemberBegin(), &*container.MemberEnd(), true};
    }
    *at++ = '[';
    return {container.Begin(), container.End(), false};
}

// A container's compact text that is not empty, by a loop over a stack of the
// containers open around the one being written, as calls cost more than the
// few members of most. Each value is followed by a separator, which the
// closing bracket replaces after the last one, so that no first value is told
// apart. A null `at` at a text that is not valid UTF-8, a number that is not
// finite or a container nested deeper than the stack.
Room containerText(TextSink& sink, char* at, char* end, const Value& root)
{
    // The containers open around the one being written: where each goes on,
    // and a bit for each, the innermost lowest, set for an object.
    const void* nexts[RECURSION_DEPTH];
    const void* ends[RECURSION_DEPTH];
    static_assert(RECURSION_DEPTH <= 64, "a bit of `objects` for each");
    uint64_t objects = 0;
    size_t depth = 0;
    auto open = opened(at, root);
    for (;;)
    {
        auto written = Written::WHOLE;
        const Value* value = nullptr;
        if (open.object)
        {
            const auto* member = static_cast<const Value::Member*>(open.next);
            const auto* members = static_cast<const Value::Member*>(open.end);
            for (;;)
            {
                // An object in an object is opened and closed here, as most are;
                // at the root no bit of `objects` is set.
                if (member == members)
                {
                    if ((objects & 1) == 0)
                    {
                        break;
                    }
                    --depth;
                    objects >>= 1;
                    member = static_cast<const Value::Member*>(nexts[depth]);
                    members = static_cast<const Value::Member*>(ends[depth]);
                    ensure(sink, at, end, TOKEN_ROOM);
                    // The bracket over the last member's separator and one after it, in one store.
                    store(at - 1, static_cast<uint32_t>('}' | ',' << 8));
                    ++at;
                    continue;
                }
                ensure(sink, at, end, MEMBER_ROOM);
                if (!text(sink, at, end, member->name, ':'))
                {
                    return {nullptr, nullptr};
                }
                // The member is passed only once its value is written, so that
                // its name and value are read at fixed offsets from one pointer.
                const auto& inner = member->value;
                if (inner.IsString())
                {
                    if (!text(sink, at, end, inner, ','))
                    {
                        return {nullptr, nullptr};
                    }
                    ++member;
                    continue;
                }
                if (inner.IsObject() && inner.MemberCount() != 0 && depth != RECURSION_DEPTH)
                {
                    nexts[depth] = member + 1;
                    ends[depth] = members;
                    objects = objects << 1 | 1;
                    ++depth;
                    *at++ = '{';
                    member = &*inner.MemberBegin();
                    members = &*inner.MemberEnd();
                    continue;
                }
                value = &inner;
                ++member;
                written = valueText(sink, at, end, *value);
                if (written != Written::WHOLE)
                {
                    break;
                }
            }
            open.next = member;
            open.end = members;
        }
        else
        {
            const auto* element = static_cast<const Value*>(open.next);
            const auto* elements = static_cast<const Value*>(open.end);
            while (element != elements)
            {
                ensure(sink, at, end, TOKEN_ROOM);
                value = element++;
                written = valueText(sink, at, end, *value);
                if (written != Written::WHOLE)
                {
                    break;
                }
            }
            open.next = element;
        }
        if (written == Written::FAILED)
        {
            return {nullptr, nullptr};
        }
        if (written == Written::OPENED)
        {
            if (depth == RECURSION_DEPTH)
            {
                return {nullptr, nullptr};
            }
            nexts[depth] = open.next;
            ends[depth] = open.end;
            objects = objects << 1 | static_cast<uint64_t>(open.object);
            ++depth;
            open = opened(at, *value);
            continue;
        }
        // Closed: on with the container around it.
        at[-1] = open.object ? '}' : ']';
        if (depth == 0)
        {
            return {at, end};
        }
        --depth;
        open = {nexts[depth], ends[depth], (objects & 1) != 0};
        objects >>= 1;
        ensure(sink, at, end, TOKEN_ROOM);
        *at++ = ',';
    }
}

// The compact text of a value without repairs; false when the library's
// writer must make it (a container nested too deep) or it needs repairs.
bool writeCompact(const Value& root, TextSink& sink)
{
    auto [at, end] = sink.room();
    ensure(sink, at, end, TOKEN_ROOM);
    if (emptyText(at, root))
    {
        sink.keep(at);
        return true;
    }
    if (root.IsObject() || root.IsArray())
    {
        const auto written = containerText(sink, at, end, root);
        if (written.at == nullptr)
        {
            return false;
        }
        sink.keep(written.at);
        return true;
    }
    if (!scalarText(sink, at, end, root))
    {
        return false;
    }
    // Without the separator after it.
    sink.keep(at - 1);
    return true;
}

// Length of the well-formed UTF-8 sequence (RFC 3629) at s, 0 when there is none.
size_t sequenceLength(const unsigned char* s, size_t left)
{
    const unsigned char lead = s[0];
    if (lead < 0x80)
    {
        return 1;
    }
    auto tail = [&](size_t i, unsigned char low = 0x80, unsigned char high = 0xBF)
    {
        return i < left && s[i] >= low && s[i] <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        return tail(1) ? 2 : 0;
    }
    if (lead == 0xE0)
    {
        return tail(1, 0xA0) && tail(2) ? 3 : 0;
    }
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
    {
        return tail(1) && tail(2) ? 3 : 0;
    }
    if (lead == 0xED)
    {
        return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
    }
    if (lead == 0xF0)
    {
        return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    }
    if (lead >= 0xF1 && lead <= 0xF3)
    {
        return tail(1) && tail(2) && tail(3) ? 4 : 0;
    }
    if (lead == 0xF4)
    {
        return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

// Replaces every byte that starts no well-formed sequence with U+FFFD;
// false (and out untouched) when nothing needed replacing.
bool sanitizeUtf8(const char* data, size_t length, std::string& out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    bool replaced = false;
    for (size_t i = 0; i < length;)
    {
        const size_t n = sequenceLength(s + i, length - i);
        if (n == 0)
        {
            if (!replaced)
            {
                out.assign(data, i);
                replaced = true;
            }
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (replaced)
        {
            out.append(data + i, n);
        }
        i += n;
    }
    return replaced;
}

template<typename Writer>
bool writeNumber(const Value& value, Writer& writer)
{
    if (value.IsDouble())
    {
        return writer.Double(value.GetDouble());
    }
    if (value.IsInt())
    {
        return writer.Int(value.GetInt());
    }
    if (value.IsUint())
    {
        return writer.Uint(value.GetUint());
    }
    if (value.IsInt64())
    {
        return writer.Int64(value.GetInt64());
    }
    return writer.Uint64(value.GetUint64());
}

inline bool fits(const Value& text)
{
    return tailFits(text.GetString(), text.GetStringLength());
}

template<typename Writer>
bool writeScalar(const Value& value, Writer& writer)
{
    switch (value.GetType())
    {
        case rapidjson::kNullType: return writer.Null();
        case rapidjson::kFalseType: return writer.Bool(false);
        case rapidjson::kTrueType: return writer.Bool(true);
        case rapidjson::kStringType:
            return fits(value) && writer.String(value.GetString(), value.GetStringLength());
        case rapidjson::kNumberType: return writeNumber(value, writer);
        default: return false;
    }
}

template<typename Writer>
class PlainVisitor
{
public:
    explicit PlainVisitor(Writer& writer)
        : m_writer(writer)
    {
    }

    bool scalar(const Value& value) { return writeScalar(value, m_writer); }
    bool startObject(const Value&) { return m_writer.StartObject(); }
    bool endObject(const Value& value) { return m_writer.EndObject(value.MemberCount()); }
    bool startArray(const Value&) { return m_writer.StartArray(); }
    bool endArray(const Value& value) { return m_writer.EndArray(value.Size()); }
    MemberStep member(const Value& name, const Value&)
    {
        return fits(name) && m_writer.Key(name.GetString(), name.GetStringLength()) ? MemberStep::VISIT
                                                                                    : MemberStep::FAIL;
    }

private:
    Writer& m_writer;
};

// The library's writer over a value, by recursion and then the walk.
template<typename Writer>
bool writePlain(const Value& value, Writer& writer, unsigned depth = 0)
{
    if (!value.IsObject() && !value.IsArray())
    {
        return writeScalar(value, writer);
    }
    if (depth == RECURSION_DEPTH)
    {
        PlainVisitor<Writer> visitor(writer);
        return walk(value, visitor);
    }
    if (value.IsObject())
    {
        if (!writer.StartObject())
        {
            return false;
        }
        for (const auto& member : value.GetObject())
        {
            if (!fits(member.name) || !writer.Key(member.name.GetString(), member.name.GetStringLength()))
            {
                return false;
            }
            // Most members hold a text: written here, not by another call.
            const auto& inner = member.value;
            if (inner.IsString() ? !fits(inner) || !writer.String(inner.GetString(), inner.GetStringLength())
                                 : !writePlain(inner, writer, depth + 1))
            {
                return false;
            }
        }
        return writer.EndObject(value.MemberCount());
    }
    if (!writer.StartArray())
    {
        return false;
    }
    for (const auto& element : value.GetArray())
    {
        if (!writePlain(element, writer, depth + 1))
        {
            return false;
        }
    }
    return writer.EndArray(value.Size());
}

// Per object, in depth-first order, the names that are valid UTF-8.
class ValidNamesVisitor
{
public:
    explicit ValidNamesVisitor(NameSets& sets)
        : m_sets(sets)
    {
    }

    bool scalar(const Value&) { return true; }
    bool startObject(const Value&)
    {
        m_open.push_back(m_sets.size());
        m_sets.emplace_back();
        return true;
    }
    bool endObject(const Value&)
    {
        m_open.pop_back();
        return true;
    }
    bool startArray(const Value&) { return true; }
    bool endArray(const Value&) { return true; }
    MemberStep member(const Value& name, const Value&)
    {
        if (base::utils::isValidUtf8(stringView(name)))
        {
            m_sets[m_open.back()].emplace(name.GetString(), name.GetStringLength());
        }
        return MemberStep::VISIT;
    }

private:
    NameSets& m_sets;
    std::vector<size_t> m_open;
};

void collectValidNames(const Value& value, NameSets& sets)
{
    ValidNamesVisitor visitor(sets);
    walk(value, visitor);
}

// Objects inside a dropped member still take their ordinals.
class OrdinalCounter
{
public:
    explicit OrdinalCounter(size_t& next)
        : m_next(next)
    {
    }

    bool scalar(const Value&) { return true; }
    bool startObject(const Value&)
    {
        ++m_next;
        return true;
    }
    bool endObject(const Value&) { return true; }
    bool startArray(const Value&) { return true; }
    bool endArray(const Value&) { return true; }
    MemberStep member(const Value&, const Value&) { return MemberStep::VISIT; }

private:
    size_t& m_next;
};

// Second pass: invalid UTF-8 becomes U+FFFD, non-finite numbers null, and a
// member whose repaired name collides with a sibling's is left out.
template<typename Writer>
class SanitizingWriter
{
public:
    SanitizingWriter(Writer& writer, const NameSets& validNames)
        : m_writer(writer)
        , m_validNames(validNames)
    {
    }

    bool write(const Value& value) { return walk(value, *this); }

    bool scalar(const Value& value)
    {
        switch (value.GetType())
        {
            case rapidjson::kStringType: return writeString(value);
            case rapidjson::kNumberType:
                if (value.IsDouble() && !std::isfinite(value.GetDouble()))
                {
                    return m_writer.Null();
                }
                return writeNumber(value, m_writer);
            default: return writeScalar(value, m_writer);
        }
    }

    bool startObject(const Value&)
    {
        m_open.push_back({m_nextOrdinal++, {}, 0});
        return m_writer.StartObject();
    }

    bool endObject(const Value&)
    {
        const auto written = m_open.back().written;
        m_open.pop_back();
        return m_writer.EndObject(written);
    }

    bool startArray(const Value&) { return m_writer.StartArray(); }
    bool endArray(const Value& value) { return m_writer.EndArray(value.Size()); }

    MemberStep member(const Value& name, const Value& value) { return Key(name, value); }

private:
    // An object being written: its place among the document's objects, the
    // names its members were repaired to, and how many members it has kept.
    struct OpenObject
    {
        size_t ordinal;
        std::unordered_set<std::string> repairedNames;
        SizeType written;
    };

    // The member's name, repaired; a repaired name that collides with a
    // sibling's leaves the member out.
    MemberStep Key(const Value& name, const Value& value)
    {
        auto& object = m_open.back();
        std::string repaired;
        if (!sanitizeUtf8(name.GetString(), name.GetStringLength(), repaired))
        {
            return written(m_writer.Key(name.GetString(), name.GetStringLength()));
        }
        if (m_validNames[object.ordinal].count(repaired) != 0 || !object.repairedNames.insert(repaired).second)
        {
            LOG_DEBUG("[Json] Dropped a member whose sanitized key collides with a sibling key");
            OrdinalCounter counter(m_nextOrdinal);
            walk(value, counter);
            return MemberStep::SKIP;
        }
        return written(m_writer.Key(repaired.data(), static_cast<SizeType>(repaired.size())));
    }

    MemberStep written(bool keyWritten)
    {
        if (!keyWritten)
        {
            return MemberStep::FAIL;
        }
        ++m_open.back().written;
        return MemberStep::VISIT;
    }

    bool writeString(const Value& value)
    {
        std::string repaired;
        if (sanitizeUtf8(value.GetString(), value.GetStringLength(), repaired))
        {
            return m_writer.String(repaired.data(), static_cast<SizeType>(repaired.size()));
        }
        return m_writer.String(value.GetString(), value.GetStringLength());
    }

    Writer& m_writer;
    const NameSets& m_validNames;
    size_t m_nextOrdinal {0};
    std::vector<OpenObject> m_open;
};

// The compact writer, then the library's writer; a failure of the latter
// means invalid UTF-8 or a non-finite number, repaired in a second pass by
// the library's writer. The text goes after what `out` holds, which stays as
// it was when serialising fails.
template<typename Writer>
void serialize(const Value& value, std::string& out)
{
    if constexpr (std::is_same_v<Writer, AsciiWriter>)
    {
        TextSink sink(out);
        if (writeCompact(value, sink))
        {
            return;
        }
    }
    {
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        if (writePlain(value, writer))
        {
            out.append(buffer.GetString(), buffer.GetSize());
            return;
        }
    }

    NameSets validNames;
    collectValidNames(value, validNames);
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    SanitizingWriter<Writer> sanitizer(writer, validNames);
    if (!sanitizer.write(value))
    {
        LOG_ERROR("[Json] Cannot serialize a document even after replacing its invalid UTF-8 and non-finite numbers");
        throw std::runtime_error("Json serialization failed after sanitizing the document");
    }
    if (!g_sanitizedWarned.exchange(true))
    {
        LOG_WARNING("[Json] Serialized a document with invalid UTF-8 or a non-finite number: the invalid bytes were "
                    "replaced with U+FFFD and the numbers with null. Further occurrences are logged at debug level");
    }
    else
    {
        LOG_DEBUG("[Json] Serialized a document with invalid UTF-8 or a non-finite number (replaced with U+FFFD/null)");
    }
    out.append(buffer.GetString(), buffer.GetSize());
}

} // namespace

std::string Json::serializeCompact(const rapidjson::Value& value)
{
    // Appended whole to an empty string: a string of just the text's size.
    std::string text;
    serialize<AsciiWriter>(value, text);
    return text;
}

std::string Json::str() const
{
    return serializeCompact(m_document);
}

void Json::appendStr(std::string& out) const
{
    serialize<AsciiWriter>(m_document, out);
}

std::string Json::prettyStr() const
{
    std::string text;
    serialize<IndentedWriter>(m_document, text);
    return text;
}

std::ostream& operator<<(std::ostream& os, const Json& json)
{
    return os << json.str();
}
} // namespace json
