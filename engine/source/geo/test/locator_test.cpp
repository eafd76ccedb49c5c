// Tests of the locator on test databases: typed reads, JSON values, whole records,
// lookup failures and following the handle across swaps.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dbInstance.hpp"
#include "geoFixture.hpp"
#include "locator.hpp"

using namespace geo;
using geo::test::mmdbBytes;
using geo::test::TempDir;
using geo::test::writeFile;

namespace
{
// Each test writes a small database to a temporary directory, opens it as a DbInstance and puts it
// in a DbHandle that a Locator reads through. The locator holds the handle only weakly, so tests
// keep it in a local variable, and swapping or dropping it is how they bring about the failures.
// The "v1" and "v2" variants answer the same address with different cities, which shows which file
// a lookup really used.
class GeoLocatorTest : public ::testing::Test
{
protected:
    std::shared_ptr<DbInstance> open(const std::string& kind, const std::string& variant = "v1")
    {
        // Kind and variant both go into the name, as in "cityv1.mmdb", so opening "v2" does not
        // overwrite a file that is still open as "v1".
        const auto path = m_dir.path() / (kind + variant + ".mmdb");
        writeFile(path, mmdbBytes(kind, variant));
        return std::make_shared<DbInstance>(path.string(), "hash", 1, kind == "asn" ? Type::ASN : Type::CITY);
    }

    std::shared_ptr<DbHandle> handleOf(const std::string& kind, const std::string& variant = "v1")
    {
        auto handle = std::make_shared<DbHandle>();
        handle->instance.store(open(kind, variant));
        return handle;
    }

    TempDir m_dir;
};

// Maps a value to SUCCESS, so that a read which should have failed shows up as a wrong code
// instead of an exception from std::get.
template<typename T>
ErrorCode codeOf(const std::variant<T, ErrorCode>& result)
{
    return std::holds_alternative<ErrorCode>(result) ? std::get<ErrorCode>(result) : ErrorCode::SUCCESS;
}

TEST_F(GeoLocatorTest, TypedReads)
{
    const auto handle = handleOf("city");
    Locator locator(handle);
    const std::string ip = "1.2.3.4";

    EXPECT_EQ(std::get<std::string>(locator.getString(ip, "city.names.en")), "Sydney");
    EXPECT_EQ(std::get<std::string>(locator.getString(ip, "subdivisions.0.iso_code")), "NSW");
    EXPECT_EQ(std::get<uint32_t>(locator.getUint32(ip, "city.geoname_id")), 2147714U);
    EXPECT_DOUBLE_EQ(std::get<double>(locator.getDouble(ip, "location.latitude")), -33.8591);

    // The getters do not convert between kinds: "ratio" comes out as 1.5 in JSON, yet getDouble
    // refuses it. A path that leads nowhere, such as a missing key, an index past the end or a
    // step below a string, gives the same mismatch code as a value of the wrong kind. Maps and
    // arrays are refused by getAsJson.
    const std::vector<std::pair<ErrorCode, ErrorCode>> mismatches {
        {codeOf(locator.getString(ip, "city.geoname_id")), ErrorCode::DATA_NOT_STRING},
        {codeOf(locator.getString(ip, "city.missing")), ErrorCode::DATA_NOT_STRING},
        {codeOf(locator.getUint32(ip, "location.accuracy_radius")), ErrorCode::DATA_NOT_UINT32},
        {codeOf(locator.getDouble(ip, "ratio")), ErrorCode::DATA_NOT_DOUBLE},
        {codeOf(locator.getString(ip, "city.names.en.deeper")), ErrorCode::DATA_NOT_STRING},
        {codeOf(locator.getUint32(ip, "subdivisions.7")), ErrorCode::DATA_NOT_UINT32},
        {codeOf(locator.getAsJson(ip, "city")), ErrorCode::DATA_NOT_SIMPLE_TYPE},
        {codeOf(locator.getAsJson(ip, "tags")), ErrorCode::DATA_NOT_SIMPLE_TYPE},
    };
    // Comparing the texts makes a failed expectation print readable words.
    for (const auto& [got, expected] : mismatches)
    {
        EXPECT_EQ(toString(got), toString(expected));
    }
}

TEST_F(GeoLocatorTest, ValuesAsJson)
{
    const auto handle = handleOf("city");
    Locator locator(handle);
    // Integers too wide for a signed 64-bit number become strings: "big" is 2 to the power of 64
    // minus 1, in decimal, and "huge" is 16 bytes in hex with a "0x" prefix. Raw bytes become hex
    // without a prefix. Unlike with the typed getters, a missing key is no error here but gives
    // null.
    const std::vector<std::pair<std::string, std::string>> cases {
        {"city.names.en", R"("Sydney")"},
        {"location.longitude", "151.2002"},
        {"location.accuracy_radius", "500"},
        {"city.geoname_id", "2147714"},
        {"signed", "-42"},
        {"big", R"("18446744073709551615")"},
        {"huge", R"("0x0102030405060708090a0b0c0d0e0f10")"},
        {"raw", R"("00abff")"},
        {"ratio", "1.5"},
        {"flag", "true"},
        {"no.such.key", "null"},
    };
    for (const auto& [path, expected] : cases)
    {
        const auto value = locator.getAsJson("1.2.3.4", path);
        // The streamed part runs only when the assertion fails, so its std::get is reached only
        // when there is an error code to read.
        ASSERT_TRUE(std::holds_alternative<json::Json>(value)) << path << ": " << toString(std::get<ErrorCode>(value));
        EXPECT_EQ(std::get<json::Json>(value), json::Json(expected.c_str())) << path;
    }
}

TEST_F(GeoLocatorTest, WholeRecord)
{
    const auto handle = handleOf("city");
    Locator locator(handle);
    const auto all = locator.getAll("1.2.3.4");
    ASSERT_TRUE(std::holds_alternative<json::Json>(all)) << toString(std::get<ErrorCode>(all));
    const auto& record = std::get<json::Json>(all);
    // Pointers into the resulting JSON are written with slashes, whereas the paths given to a
    // locator use dots.
    EXPECT_EQ(record.getString("/city/names/es"), "Sydney ES");
    EXPECT_EQ(record.getString("/subdivisions/1/iso_code"), "X");
    EXPECT_EQ(record.getString("/tags/1"), "two");
    EXPECT_EQ(record.getString("/big"), "18446744073709551615");
    EXPECT_EQ(record.getString("/huge"), "0x0102030405060708090a0b0c0d0e0f10");
    EXPECT_EQ(record.getString("/raw"), "00abff");
    EXPECT_EQ(record.getInt64("/signed"), -42);
    EXPECT_EQ(record.getBool("/flag"), true);
    // A key holding "/" stays one member.
    EXPECT_EQ(record.getString("/a~1b"), "slash");
    // In a JSON pointer "~1" stands for a slash inside a key; had the key been split, there would
    // be a member "a" here.
    EXPECT_FALSE(record.exists("/a"));

    // Comparing the whole document also shows that nothing from the earlier IPv4 record is mixed
    // in.
    const auto six = locator.getAll("2001:db8::1");
    ASSERT_TRUE(std::holds_alternative<json::Json>(six));
    EXPECT_EQ(std::get<json::Json>(six), json::Json(R"({"city":{"names":{"en":"Sixland"}},"country":{"iso_code":"ZZ"}})"));
}

TEST_F(GeoLocatorTest, LookupFailures)
{
    // Not const, unlike in the other tests, because the handle is emptied and then released
    // further down.
    auto handle = handleOf("asn");
    Locator locator(handle);
    // The address is judged before the path, so the result is a translation error and not a type
    // mismatch. An address that is well formed but not in the database gives NO_DATA_FOUND
    // instead.
    EXPECT_EQ(codeOf(locator.getString("", "autonomous_system_organization")), ErrorCode::IP_TRANSLATION_ERROR);
    EXPECT_EQ(codeOf(locator.getAll("8.8.8.8")), ErrorCode::NO_DATA_FOUND);
    EXPECT_EQ(codeOf(locator.getString("8.8.8.8", "autonomous_system_organization")), ErrorCode::NO_DATA_FOUND);
    // A good lookup between the failing ones shows that an error does not stick to the locator.
    EXPECT_EQ(std::get<uint32_t>(locator.getUint32("1.2.3.4", "autonomous_system_number")), 64500U);
    EXPECT_EQ(codeOf(locator.getString("not.an.ip", "autonomous_system_organization")),
              ErrorCode::IP_TRANSLATION_ERROR);
    EXPECT_EQ(codeOf(locator.getAll("")), ErrorCode::IP_TRANSLATION_ERROR);
    // Known address, then junk after a NUL byte: not an address.
    EXPECT_EQ(codeOf(locator.getAll(std::string("1.2.3.4\0junk", 12))), ErrorCode::IP_TRANSLATION_ERROR);

    // The address was found a moment ago, so a cached record must not be served once the instance
    // is gone.
    handle->instance.store(nullptr);
    EXPECT_EQ(codeOf(locator.getAll("1.2.3.4")), ErrorCode::DB_NOT_AVAILABLE);
    // This was the last owner, so the weak pointer expires; that has a code of its own, apart from
    // a handle that merely has no database.
    handle.reset();
    EXPECT_EQ(codeOf(locator.getAll("1.2.3.4")), ErrorCode::DB_HANDLE_EXPIRED);
    EXPECT_THROW(Locator(nullptr), std::runtime_error);
}

TEST_F(GeoLocatorTest, FollowsTheHandleAcrossSwaps)
{
    // A locator may be built on a handle that is still empty; it starts to answer once an instance
    // is stored, without being rebuilt.
    auto handle = std::make_shared<DbHandle>();
    Locator locator(handle);
    EXPECT_EQ(codeOf(locator.getString("1.2.3.4", "city.names.en")), ErrorCode::DB_NOT_AVAILABLE);

    handle->instance.store(open("city", "v1"));
    EXPECT_EQ(std::get<std::string>(locator.getString("1.2.3.4", "city.names.en")), "Sydney");
    // Same IP after the swap: the cached result of the old file is not reused.
    handle->instance.store(open("city", "v2"));
    EXPECT_EQ(std::get<std::string>(locator.getString("1.2.3.4", "city.names.en")), "Melbourne");
}

// The router's workers share a build and so its locators: each call answers
// for its own address and database, whatever another thread or locator asked last.
TEST_F(GeoLocatorTest, SharedLocatorsAnswerEachCallForItsOwnAddress)
{
    const auto first = handleOf("city", "v1");
    const auto second = handleOf("city", "v2");
    Locator one(first);
    Locator other(second);
    // The calls alternate on one thread with the same address, so a record cached by address alone
    // would give one locator the other's city from the first round on.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(std::get<std::string>(one.getString("1.2.3.4", "city.names.en")), "Sydney");
        EXPECT_EQ(std::get<std::string>(other.getString("1.2.3.4", "city.names.en")), "Melbourne");
    }

    // The workers only count their errors and the main thread does the checking; the counter is
    // atomic because all four may raise it.
    std::atomic<int> wrong {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    // Thread 0 asks for the known address at even steps and thread 1 at odd ones.
                    // Each thread thus changes address on every call, and a record left from the
                    // previous call would be a wrong answer.
                    const bool known = (i + t) % 2 == 0;
                    const auto answer = one.getString(known ? "1.2.3.4" : "8.8.8.8", "city.names.en");
                    // get_if comes first because std::get on an error code would throw, and an
                    // exception leaving a thread ends the whole program.
                    if (known ? std::get_if<std::string>(&answer) == nullptr
                                    || std::get<std::string>(answer) != "Sydney"
                              : codeOf(answer) != ErrorCode::NO_DATA_FOUND)
                    {
                        ++wrong;
                    }
                }
            });
    }
    // All threads must have finished before the counter is read and before the locals they capture
    // by reference go away.
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// The casts make values without an enumerator: toString answers them with a fixed text, while
// typeName throws.
TEST(GeoErrorCodeTest, Texts)
{
    EXPECT_EQ(toString(ErrorCode::SUCCESS), "Success");
    EXPECT_EQ(toString(ErrorCode::TYPE_NOT_AVAILABLE), "Type doesn't have a database available");
    EXPECT_EQ(toString(ErrorCode::UNKNOWN_ERROR), "Unknown error");
    EXPECT_EQ(toString(static_cast<ErrorCode>(17)), "Unknown error code");
    EXPECT_EQ(typeName(Type::ASN), "asn");
    EXPECT_THROW(typeName(static_cast<Type>(2)), std::logic_error);
}
} // namespace
