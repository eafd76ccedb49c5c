// UUIDv4 and time-ordered id generation from per-thread random pools, reset after fork.
#include <base/utils/identifiers.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <pthread.h>

#include <text/hex.hpp>
#include <base/utils/random.hpp>

namespace base::utils
{
namespace
{
constexpr std::size_t POOL_SIZE = 4096;
constexpr std::size_t UUID_SIZE = 16;

struct ThreadState
{
    std::array<std::uint8_t, POOL_SIZE> pool {};
    std::size_t position {POOL_SIZE};
    TimeOrderedIdGenerator generator {TimeOrderedIdGenerator::RandomBytes {}};
    bool generatorSeeded {false};
};

ThreadState& threadState()
{
    thread_local ThreadState state;
    return state;
}

// A forked child must not hand out random bytes its parent drew or also holds.
void onForkChild()
{
    auto& state = threadState();
    state.position = POOL_SIZE;
    state.generatorSeeded = false;
}

void registerForkHandler()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       if (pthread_atfork(nullptr, nullptr, &onForkChild) != 0)
                       {
                           throw std::runtime_error("generators: cannot register the fork handler");
                       }
                   });
}

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Writes (size * 4 + 2) / 3 characters.
void base64UrlNoPadding(const std::uint8_t* data, std::size_t size, char* to)
{
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        *to++ = ALPHABET[(group >> 18) & 0x3F];
        *to++ = ALPHABET[(group >> 12) & 0x3F];
        *to++ = ALPHABET[(group >> 6) & 0x3F];
        *to++ = ALPHABET[group & 0x3F];
    }
    const std::size_t rest = size - i;
    if (rest > 0)
    {
        const std::uint32_t group = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
        *to++ = ALPHABET[(group >> 18) & 0x3F];
        *to++ = ALPHABET[(group >> 12) & 0x3F];
        if (rest == 2)
        {
            *to++ = ALPHABET[(group >> 6) & 0x3F];
        }
    }
}
// The characters of the stamp's top 6 * sizeof...(At) bits, highest first, each
// written by itself: a loop over them costs twice as much.
template<std::size_t... At>
void highSextets(std::uint64_t bits, char* to, std::index_sequence<At...>)
{
    ((to[At] = ALPHABET[(bits >> (58 - 6 * At)) & 0x3F]), ...);
}
} // namespace

void writeUUIDv4(std::span<char, 36> text)
{
    auto& state = threadState();
    if (state.position == POOL_SIZE)
    {
        registerForkHandler();
        fillRandom(state.pool.data(), state.pool.size());
        state.position = 0;
    }

    const std::uint8_t* bytes = state.pool.data() + state.position;
    state.position += UUID_SIZE;

    // Digits in fixed groups, without a loop over the dashes: this runs for every event.
    char digits[UUID_SIZE * 2];
    base::utils::hexInto(std::span(bytes, UUID_SIZE), digits);
    std::memcpy(text.data(), digits, 8);
    std::memcpy(text.data() + 9, digits + 8, 4);
    std::memcpy(text.data() + 14, digits + 12, 4);
    std::memcpy(text.data() + 19, digits + 16, 4);
    std::memcpy(text.data() + 24, digits + 20, 12);
    text[8] = text[13] = text[18] = text[23] = '-';
    // The version and variant go on the text, not on the bytes before their digits are made:
    // rewritten bytes read back at once cross the stores that rewrote them, which the
    // processor does not forward. Byte 6 becomes (b & 0x0F) | 0x40 and byte 8 (b & 0x3F) | 0x80:
    // only their high digits change.
    text[14] = '4';
    text[19] = "89ab"[(bytes[8] >> 4) & 0x03];
}

std::string generateUUIDv4()
{
    std::string text(UUID_SIZE * 2 + 4, '\0');
    writeUUIDv4(std::span<char, UUID_SIZE * 2 + 4>(text.data(), text.size()));
    return text;
}

void writeTimeOrderedId(std::span<char, TIME_ORDERED_ID_SIZE> text)
{
    auto& state = threadState();
    if (!state.generatorSeeded)
    {
        registerForkHandler();
        TimeOrderedIdGenerator::RandomBytes random {};
        fillRandom(random.data(), random.size());
        state.generator.reseed(random);
        state.generatorSeeded = true;
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    state.generator.writeNext(static_cast<std::int64_t>(now), text);
}

std::string generateTimeOrderedId()
{
    std::string text(TIME_ORDERED_ID_SIZE, '\0');
    writeTimeOrderedId(std::span<char, TIME_ORDERED_ID_SIZE>(text.data(), text.size()));
    return text;
}

TimeOrderedIdGenerator::TimeOrderedIdGenerator(const RandomBytes& random)
{
    reseed(random);
}

void TimeOrderedIdGenerator::reseed(const RandomBytes& random)
{
    m_firstRandom = random[0];
    static_assert(((sizeof(random) - 1) * 4 + 2) / 3 == sizeof(m_tail));
    base64UrlNoPadding(random.data() + 1, random.size() - 1, m_tail.data());
}

std::string TimeOrderedIdGenerator::next(std::int64_t nowNanos)
{
    std::string text(TIME_ORDERED_ID_SIZE, '\0');
    writeNext(nowNanos, std::span<char, TIME_ORDERED_ID_SIZE>(text.data(), text.size()));
    return text;
}

void TimeOrderedIdGenerator::writeNext(std::int64_t nowNanos, std::span<char, TIME_ORDERED_ID_SIZE> text)
{
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    if (m_lastTimestamp != MAX)
    {
        m_lastTimestamp = std::max(m_lastTimestamp + 1, nowNanos);
    }

    // The stamp's 64 bits, high first, and the first random byte make the first 12
    // characters, six bits each: read straight from the stamp, this runs for every document.
    constexpr std::size_t HEAD = 12;
    static_assert(HEAD + sizeof(m_tail) == TIME_ORDERED_ID_SIZE);
    const auto stamp = static_cast<std::uint64_t>(m_lastTimestamp);
    highSextets(stamp, text.data(), std::make_index_sequence<HEAD - 2>());
    text[HEAD - 2] = ALPHABET[((stamp & 0x0F) << 2) | (m_firstRandom >> 6)];
    text[HEAD - 1] = ALPHABET[m_firstRandom & 0x3F];
    std::memcpy(text.data() + HEAD, m_tail.data(), m_tail.size());
}
} // namespace base::utils
