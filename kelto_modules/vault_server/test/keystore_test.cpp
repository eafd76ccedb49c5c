#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utils/rocksDBWrapper.hpp>

#include "tempDir.hpp"
#include "vault_server/keystore.hpp"

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class KeystoreTest : public ::testing::Test
{
protected:
    TempDir m_dir;
    std::string m_store = (m_dir.path() / "queue" / "keystore").string();

    void put(const std::string& family, const std::string& key, const std::string& value)
    {
        Keystore::put(family, key, value, 0ms, m_store);
    }

    std::string get(const std::string& family, const std::string& key, std::string value = "<untouched>")
    {
        Keystore::get(family, key, value, 0ms, m_store);
        return value;
    }

    std::unique_ptr<Utils::RocksDBWrapper> raw()
    {
        return std::make_unique<Utils::RocksDBWrapper>(m_store, false, false, false, 1 << 20, 0ms);
    }

    std::string rawRecord(const std::string& family, const std::string& key)
    {
        std::string record;
        raw()->get(key, record, family);
        return record;
    }

    std::string failureOf(const std::function<void()>& call)
    {
        try
        {
            call();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "<no failure>";
    }
};

TEST_F(KeystoreTest, ValuesRoundTripSealedUnderFreshKeys)
{
    const std::string binary("\0\x01\xFFsecret", 9);
    for (const auto& value : {std::string(), std::string(16, 'x'), std::string("password"), binary})
    {
        put("indexer", "credential", value);
        EXPECT_EQ(get("indexer", "credential"), value);
        const auto record = rawRecord("indexer", "credential");
        EXPECT_EQ(record.size(), 48 + 16 * (value.size() / 16 + 1)) << value.size();
        if (!value.empty())
        {
            EXPECT_EQ(record.find(value), std::string::npos);
        }
    }

    put("indexer", "a", "same");
    const auto first = rawRecord("indexer", "a");
    put("indexer", "a", "same");
    EXPECT_NE(rawRecord("indexer", "a"), first);
    EXPECT_EQ(rawRecord("indexer", "version"), "2");
}

TEST_F(KeystoreTest, MissingFamilyOrKeyLeavesTheValueAndCreatesNothing)
{
    EXPECT_EQ(get("never", "k"), "<untouched>");
    put("family", "k", "v");
    EXPECT_EQ(get("family", "other"), "<untouched>");
    EXPECT_FALSE(raw()->columnExists("never"));
}

TEST_F(KeystoreTest, DamagedRecordsFailWithTheCipherTexts)
{
    put("family", "k", "v");
    {
        auto db = raw();
        db->put("short", std::string(47, 'a'), "family");
        db->put("blocks", std::string(48, 'a'), "family");
        db->put("damaged", std::string(64, 'a'), "family");
    }
    EXPECT_EQ(failureOf([&] { get("family", "short"); }), "Input too short to contain a key, IV and ciphertext");
    EXPECT_EQ(failureOf([&] { get("family", "version"); }), "Input too short to contain a key, IV and ciphertext");
    EXPECT_EQ(failureOf([&] { get("family", "blocks"); }), "Error finalizing decryption");
    EXPECT_EQ(failureOf([&] { get("family", "damaged"); }), "Error finalizing decryption");
}

TEST_F(KeystoreTest, ArgumentErrorsAndTheReservedMarker)
{
    EXPECT_EQ(failureOf([&] { put("", "k", "v"); }), "Column name is empty");
    EXPECT_EQ(failureOf([&] { get("", "k"); }), "Column name is empty");
    EXPECT_EQ(failureOf([&] { put("made", "", "v"); }), "Key is empty");
    EXPECT_TRUE(raw()->columnExists("made"));
    EXPECT_EQ(failureOf([&] { get("made", ""); }), "Key is empty");

    put("family", "k", "v");
    EXPECT_EQ(failureOf([&] { put("family", "version", "mine"); }), "Key 'version' is reserved");
    EXPECT_EQ(rawRecord("family", "version"), "2");

    raw()->put("version", "1", "family");
    put("family", "k", "v");
    EXPECT_EQ(rawRecord("family", "version"), "2");
}

TEST_F(KeystoreTest, LockedStoreFailsWithTheLockTimeout)
{
    put("family", "k", "v");
    const auto holder = raw();
    try
    {
        Keystore::put("family", "k", "v", 30ms, m_store);
        FAIL() << "put succeeded on a locked store";
    }
    catch (const KeystoreLockTimeout& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("Failed to open RocksDB database '" + m_store + "'"));
        EXPECT_THAT(e.what(), HasSubstr("30 ms"));
    }
}

TEST_F(KeystoreTest, StoreDirectoryIsPrivate)
{
    put("family", "k", "v");
    struct stat info {};
    ASSERT_EQ(::stat(m_store.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
}
