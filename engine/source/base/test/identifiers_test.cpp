// Tests of UUIDs and time-ordered ids over installed random sources: form, bits, order,
// threads and fork.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <base/utils/identifiers.hpp>
#include <base/utils/random.hpp>

using namespace base::utils;

namespace
{
// Checks the id generators against random sources with known output, so exact ids can be
// predicted. A guard swaps the process-wide source and zeroes this fill counter, while the pool of
// random bytes belongs to each thread. Tests that need a known pool therefore run in a fresh
// thread, installing the guard there and joining before anything else touches the source.
// Time-ordered ids are decoded back into a stamp of 8 bytes and 12 random bytes to check each
// half.
int g_calls = 0;

// Byte i of the n-th fill (from 0) is i + 7n, so consecutive fills differ.
int countingSource(unsigned char* buffer, int length)
{
    for (int i = 0; i < length; ++i)
    {
        // Fill 0 starts 0, 1, 2 and fill 1 starts 7, 8, 9; the cast wraps values above 255.
        buffer[i] = static_cast<unsigned char>(i + 7 * g_calls);
    }
    // Raised after the loop, so the first fill after a reset uses n = 0.
    ++g_calls;
    return 1;
}

int failingSource(unsigned char*, int)
{
    ++g_calls;
    // Zero reports failure to the caller, where the other sources return 1.
    return 0;
}

// Installs a source for one test and puts the previous one back.
class RandomSourceGuard
{
public:
    explicit RandomSourceGuard(RandomSource source)
        : m_previous(TEST_setRandomSource(source))
    {
        // Each guard starts the count afresh, which also makes the counting source begin again at
        // byte 0.
        g_calls = 0;
    }
    // Guards must end in the reverse order of their creation, or an older source would be put back
    // too late.
    ~RandomSourceGuard() { TEST_setRandomSource(m_previous); }

private:
    RandomSource m_previous;
};

// Decodes URL-safe Base64 without padding.
std::vector<std::uint8_t> decodeUrlBase64(const std::string& text)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text)
    {
        const auto value = alphabet.find(c);
        EXPECT_NE(value, std::string::npos) << c;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // A byte is taken as soon as 8 bits are waiting. "AQID" gives 1, 2, 3; the 27 characters
        // of an id give 162 bits, hence 20 bytes with 2 bits left over and dropped.
        if (bits >= 8)
        {
            bits -= 8;
            // The cast drops bits of earlier bytes that still sit higher in the buffer.
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return out;
}

std::int64_t stampOf(const std::string& id)
{
    const auto bytes = decodeUrlBase64(id);
    std::uint64_t stamp = 0;
    for (int i = 0; i < 8; ++i)
    {
        // The stamp is stored with its highest byte first. The text must decode to at least 8
        // bytes.
        stamp = (stamp << 8) | bytes[static_cast<std::size_t>(i)];
    }
    return static_cast<std::int64_t>(stamp);
}
} // namespace

TEST(UuidTest, VersionFourFormDistinctAcrossThreads)
{
    std::mutex mutex;
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                std::vector<std::string> mine;
                for (int i = 0; i < 600; ++i) // crosses two pool refills
                {
                    mine.push_back(generateUUIDv4());
                }
                // Each thread gathers its ids privately and locks once at the end, so the
                // generation itself runs in parallel.
                const std::lock_guard lock(mutex);
                seen.insert(mine.begin(), mine.end());
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // The set drops repeats, so anything under 4 x 600 means two ids were equal.
    EXPECT_EQ(seen.size(), 2400U);
    for (const auto& uuid : seen)
    {
        ASSERT_EQ(uuid.size(), 36U);
        for (std::size_t p = 0; p < uuid.size(); ++p)
        {
            if (p == 8 || p == 13 || p == 18 || p == 23)
            {
                EXPECT_EQ(uuid[p], '-') << uuid;
            }
            else
            {
                EXPECT_TRUE((uuid[p] >= '0' && uuid[p] <= '9') || (uuid[p] >= 'a' && uuid[p] <= 'f')) << uuid;
            }
        }
        // Index 14 opens the third group and holds the version. Index 19 opens the fourth, whose
        // top two bits are 10, leaving 8, 9, a or b.
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    }
}

// A source that gives only this byte.
template<unsigned char BYTE>
int filledWith(unsigned char* buffer, int length)
{
    std::memset(buffer, BYTE, static_cast<std::size_t>(length));
    return 1;
}

// Only the version and variant bits are forced, whatever the source gives.
TEST(UuidTest, VersionAndVariantBitsOverTheSourceBytes)
{
    // For 0xe5, byte 6 keeps its low four bits and becomes 0x45, and byte 8 keeps its low six bits
    // and becomes 0xa5.
    const std::pair<RandomSource, const char*> cases[] = {
        {&filledWith<0x00>, "00000000-0000-4000-8000-000000000000"},
        {&filledWith<0xff>, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        // With 0x00 and 0xff, the variant's four high digits, each from bits the variant keeps
        // that differ from those it clears.
        {&filledWith<0x1a>, "1a1a1a1a-1a1a-4a1a-9a1a-1a1a1a1a1a1a"},
        {&filledWith<0xe5>, "e5e5e5e5-e5e5-45e5-a5e5-e5e5e5e5e5e5"},
    };
    for (const auto& [source, expected] : cases)
    {
        // A fresh thread starts with an empty pool.
        std::thread(
            [&source = source, &expected = expected]
            {
                RandomSourceGuard guard(source);
                EXPECT_EQ(generateUUIDv4(), expected);
            })
            .join();
    }
}

TEST(UuidTest, PoolRefillsOncePer256)
{
    // A fresh thread starts with an empty pool.
    std::thread(
        []
        {
            RandomSourceGuard guard(&countingSource);
            for (int i = 0; i < 256; ++i)
            {
                generateUUIDv4();
            }
            // All 256 ids came out of a single fill; the next one needs another.
            EXPECT_EQ(g_calls, 1);
            // The counting source gives bytes 0..15 for the first id; version and variant are forced.
            generateUUIDv4();
            EXPECT_EQ(g_calls, 2);
        })
        .join();
}

TEST(UuidTest, FailedFillThrowsAndRetries)
{
    std::thread(
        []
        {
            {
                // The inner scope ends this guard before the next is installed, so the counting
                // source starts from fill 0.
                RandomSourceGuard guard(&failingSource);
                EXPECT_THROW(
                    {
                        try
                        {
                            generateUUIDv4();
                        }
                        catch (const std::runtime_error& e)
                        {
                            // Searching backwards from position 0 tests for a prefix; the text
                            // after it is left open.
                            EXPECT_EQ(std::string(e.what()).rfind("fillRandom: the random source failed: ", 0), 0U);
                            // Thrown again so that the surrounding EXPECT_THROW sees it.
                            throw;
                        }
                    },
                    std::runtime_error);
            }
            RandomSourceGuard guard(&countingSource);
            // Bytes 0 to 15 of fill 0, with 06 turned into 46 and 08 into 88. The earlier failure
            // must not have left the pool counted as full.
            EXPECT_EQ(generateUUIDv4(), "00010203-0405-4607-8809-0a0b0c0d0e0f");
        })
        .join();
}

TEST(RandomTest, LengthLimits)
{
    RandomSourceGuard guard(&countingSource);
    fillRandom(nullptr, 0);
    EXPECT_EQ(g_calls, 0);
    // The source takes its length as an int, so one more than INT_MAX is refused before the null
    // buffer or the source is touched.
    EXPECT_THROW(fillRandom(nullptr, static_cast<std::size_t>(INT_MAX) + 1), std::runtime_error);
    EXPECT_EQ(g_calls, 0);
    unsigned char buffer[4] = {};
    fillRandom(buffer, sizeof(buffer));
    EXPECT_EQ(buffer[3], 3);
    // The setter returns the source it replaces; the guard then puts back the one from before the
    // test.
    EXPECT_EQ(TEST_setRandomSource(nullptr), &countingSource);
}

TEST(TimeOrderedIdTest, StampAndRandomBytes)
{
    TimeOrderedIdGenerator::RandomBytes random {};
    for (std::size_t i = 0; i < random.size(); ++i)
    {
        random[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    TimeOrderedIdGenerator generator(random);

    const auto first = generator.next(1'000);
    ASSERT_EQ(first.size(), 27U);
    const auto bytes = decodeUrlBase64(first);
    ASSERT_EQ(bytes.size(), 20U);
    EXPECT_EQ(stampOf(first), 1'000);
    EXPECT_TRUE(std::equal(random.begin(), random.end(), bytes.begin() + 8));

    // Same nanosecond and a clock that steps back: still one more each time.
    EXPECT_EQ(stampOf(generator.next(1'000)), 1'001);
    // The stamp is the larger of the clock and the last stamp plus one: after 1001, a clock of 10
    // gives 1002, while 5000 is taken as it is.
    EXPECT_EQ(stampOf(generator.next(10)), 1'002);
    EXPECT_EQ(stampOf(generator.next(5'000)), 5'000);

    // Every bit of the stamp reaches its character.
    for (const std::int64_t stamp : {0x0123456789ABCDEF, 0x7EDCBA9876543210})
    {
        // The two stamps are complements in their low 63 bits, so each of those bits is seen both
        // as 0 and as 1.
        TimeOrderedIdGenerator fresh(random);
        const auto id = fresh.next(stamp);
        EXPECT_EQ(stampOf(id), stamp);
        EXPECT_TRUE(std::equal(random.begin(), random.end(), decodeUrlBase64(id).begin() + 8));
    }

    // The largest stamp sticks.
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(stampOf(generator.next(MAX)), MAX);
    // One more would overflow the signed type, so at this limit stamps repeat instead of rising.
    EXPECT_EQ(stampOf(generator.next(MAX)), MAX);

    // New random bytes reach every character they make.
    for (auto& byte : random)
    {
        // Flipping every bit exposes any character still built from the old bytes.
        byte = static_cast<std::uint8_t>(~byte);
    }
    generator.reseed(random);
    const auto reseeded = decodeUrlBase64(generator.next(0));
    EXPECT_TRUE(std::equal(random.begin(), random.end(), reseeded.begin() + 8));
}

TEST(TimeOrderedIdTest, ThreadIdsRiseAndThreadsDiffer)
{
    std::vector<std::string> mine;
    for (int i = 0; i < 100; ++i)
    {
        mine.push_back(generateTimeOrderedId());
    }
    for (std::size_t i = 1; i < mine.size(); ++i)
    {
        ASSERT_EQ(mine[i].size(), 27U);
        // The 64 stamp bits fill ten characters and four bits of the eleventh, so from index 11 on
        // only random bits remain.
        EXPECT_LT(stampOf(mine[i - 1]), stampOf(mine[i]));
        // Same random tail within a thread.
        EXPECT_EQ(mine[i].substr(11), mine[0].substr(11));
    }

    std::string other;
    std::thread([&] { other = generateTimeOrderedId(); }).join();
    EXPECT_NE(other.substr(11), mine[0].substr(11));
}

TEST(IdentifierForkTest, ChildDrawsFreshRandomBytes)
{
    std::thread(
        []
        {
            RandomSourceGuard guard(&countingSource);
            // Drawing both kinds of id before the fork makes sure the child inherits a filled pool
            // and a seeded generator.
            ASSERT_EQ(generateUUIDv4(), "00010203-0405-4607-8809-0a0b0c0d0e0f");
            const auto parentId = generateTimeOrderedId();

            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
            {
                // Without the fork handler the child would go on with the parent's pool.
                const auto text = generateUUIDv4() + " " + generateTimeOrderedId();
                const auto written = write(fds[1], text.data(), text.size());
                // Leaves without running the exit handlers or the rest of the test program in the
                // child.
                _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
            }
            // With the parent's write end closed, the read below ends even if the child dies
            // without writing.
            close(fds[1]);
            char buffer[128] = {};
            // The child sends 36 + 1 + 27 = 64 bytes in one write, small enough for a pipe to
            // deliver whole.
            const auto size = read(fds[0], buffer, sizeof(buffer));
            close(fds[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_GT(size, 0);
            const std::string child(buffer, static_cast<std::size_t>(size));

            const auto parentNext = generateUUIDv4();
            // Bytes 16 to 31 of the parent's first fill: the fork must not disturb the parent's
            // own pool. A child still using the inherited pool would have produced this same id.
            EXPECT_EQ(parentNext, "10111213-1415-4617-9819-1a1b1c1d1e1f");
            EXPECT_NE(child.substr(0, 36), parentNext);

            // Skips the 36 characters of the UUID and the space.
            const auto childId = child.substr(37);
            EXPECT_GT(stampOf(childId), stampOf(parentId));
            EXPECT_NE(childId.substr(11), parentId.substr(11));
        })
        .join();
}
