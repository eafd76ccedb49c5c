// Random UUIDs and time-ordered ids, for event and document ids.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace base::utils
{
// Random version 4 UUID, 36 lower-case characters. Bytes come from a per-thread
// pool refilled every 256 ids; throws std::runtime_error when the fill fails.
std::string generateUUIDv4();

// The same id written into text, for a caller that keeps no string of it.
void writeUUIDv4(std::span<char, 36> text);

// 27-character URL-safe Base64 of a big-endian nanosecond stamp followed by
// 12 random bytes fixed per thread; ids of one thread rise strictly.
std::string generateTimeOrderedId();

constexpr std::size_t TIME_ORDERED_ID_SIZE = 27;

// The same id written into text, for a caller that keeps no string of it.
void writeTimeOrderedId(std::span<char, TIME_ORDERED_ID_SIZE> text);

class TimeOrderedIdGenerator
{
public:
    using RandomBytes = std::array<std::uint8_t, 12>;

    explicit TimeOrderedIdGenerator(const RandomBytes& random);

    // Id for the given time; the stamp is max(last + 1, nowNanos) and sticks at the largest value.
    std::string next(std::int64_t nowNanos);
    void writeNext(std::int64_t nowNanos, std::span<char, TIME_ORDERED_ID_SIZE> text);

    // New random bytes, keeping the last stamp (a forked child continues from it).
    void reseed(const RandomBytes& random);

private:
    // The first random byte shares a Base64 group with the stamp; the text of the
    // others is the same in every id and is made once.
    std::uint8_t m_firstRandom {0};
    std::array<char, 15> m_tail {};
    std::int64_t m_lastTimestamp {0};
};
} // namespace base::utils
