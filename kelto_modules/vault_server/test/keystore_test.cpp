// Tests of Keystore on a temporary store: sealing, authentication, the old layout,
// the master key file, locks and privacy.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <rocksdb_utils/rocksDBWrapper.hpp>

#include "keystore/masterKey.hpp"
#include "keystore/sealedRecord.hpp"
#include "tempDir.hpp"
#include "vault_server/keystore.hpp"

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace
{
// A record as the store wrote it before values were sealed under the master key.
std::string legacyRecord(const std::string& value)
{
    unsigned char key[32];
    unsigned char iv[16];
    RAND_bytes(key, sizeof(key));
    RAND_bytes(iv, sizeof(iv));
    std::string ciphertext(value.size() + 16, '\0');
    int written = 0;
    int finalWritten = 0;
    auto* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(context,
                      reinterpret_cast<unsigned char*>(ciphertext.data()),
                      &written,
                      reinterpret_cast<const unsigned char*>(value.data()),
                      static_cast<int>(value.size()));
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(ciphertext.data()) + written, &finalWritten);
    EVP_CIPHER_CTX_free(context);
    ciphertext.resize(written + finalWritten);
    return std::string(reinterpret_cast<char*>(key), sizeof(key)) +
           std::string(reinterpret_cast<char*>(iv), sizeof(iv)) + ciphertext;
}
} // namespace

class KeystoreTest : public ::testing::Test
{
protected:
    TempDir m_dir;
    std::string m_store = (m_dir.path() / "queue" / "keystore").string();
    std::string m_key = (m_dir.path() / "var" / "keystore.key").string();

    void put(const std::string& family, const std::string& key, const std::string& value)
    {
        Keystore::put(family, key, value, 0ms, m_store, m_key);
    }

    std::string get(const std::string& family, const std::string& key, std::string value = "<untouched>")
    {
        Keystore::get(family, key, value, 0ms, m_store, m_key);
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

    void writeRaw(const std::string& family, const std::string& key, const std::string& record)
    {
        auto db = raw();
        if (!db->columnExists(family))
        {
            db->createColumn(family);
        }
        db->put(key, record, family);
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
    for (const auto& value : {std::string(), std::string(16, 'x'), std::string(1024 * 1024, 'm'), binary})
    {
        put("indexer", "credential", value);
        EXPECT_EQ(get("indexer", "credential"), value);
        const auto record = rawRecord("indexer", "credential");
        // format byte, wrapped data key with its nonce and tag, the value's nonce and tag
        EXPECT_EQ(record.size(), 89 + value.size()) << value.size();
        EXPECT_EQ(record[0], '\x03');
        if (!value.empty())
        {
            EXPECT_EQ(record.find(value), std::string::npos);
        }
    }

    put("indexer", "a", "same");
    const auto first = rawRecord("indexer", "a");
    put("indexer", "a", "same");
    EXPECT_NE(rawRecord("indexer", "a"), first);
    EXPECT_EQ(rawRecord("indexer", "version"), "3");
}

TEST_F(KeystoreTest, MissingFamilyOrKeyLeavesTheValueAndCreatesNothing)
{
    EXPECT_EQ(get("never", "k"), "<untouched>");
    EXPECT_FALSE(std::filesystem::exists(m_key));
    put("family", "k", "v");
    EXPECT_EQ(get("family", "other"), "<untouched>");
    EXPECT_FALSE(raw()->columnExists("never"));
}

// Every byte of a record is covered: the header by the wrapped key's tag, the value by its own,
// and both by the family and key bound as associated data.
TEST_F(KeystoreTest, AlteredOrMovedRecordsFailAuthentication)
{
    put("family", "k", std::string(16, 's'));
    put("family", "other", "o");
    const auto record = rawRecord("family", "k");
    const auto masterKey = vault::readMasterKey(m_key);
    ASSERT_TRUE(masterKey);
    for (size_t at = 0; at < record.size(); ++at)
    {
        auto altered = record;
        altered[at] = static_cast<char>(altered[at] ^ 0x01);
        EXPECT_EQ(failureOf([&] { vault::openRecord(*masterKey, "family", "k", altered); }),
                  "Stored value for key 'k' could not be authenticated")
            << "byte " << at;
    }
    auto altered = record;
    altered.back() = static_cast<char>(altered.back() ^ 0x80);
    writeRaw("family", "k", altered);
    EXPECT_EQ(failureOf([&] { get("family", "k"); }), "Stored value for key 'k' could not be authenticated");

    const std::vector<std::tuple<std::string, std::string, std::string>> cases {
        {"family", "moved", record},
        {"elsewhere", "k", record},
        {"family", "short", record.substr(0, 88)},
        {"family", "longer", record + "x"},
        {"family", "empty", ""},
    };
    for (const auto& [family, key, bytes] : cases)
    {
        writeRaw(family, key, bytes);
        raw()->put("version", "3", family);
        EXPECT_EQ(failureOf([&, &family = family, &key = key] { get(family, key); }),
                  "Stored value for key '" + key + "' could not be authenticated")
            << family << "/" << key;
    }
    EXPECT_EQ(failureOf([&] { get("family", "version"); }),
              "Stored value for key 'version' could not be authenticated");

    // A failed read changes nothing stored.
    writeRaw("family", "k", record);
    EXPECT_EQ(get("family", "k"), std::string(16, 's'));
    EXPECT_EQ(get("family", "other"), "o");

    std::ofstream(m_key, std::ios::binary | std::ios::trunc) << std::string(32, 'w');
    EXPECT_EQ(failureOf([&] { get("family", "k"); }), "Stored value for key 'k' could not be authenticated");
}

TEST_F(KeystoreTest, OldLayoutIsReadAndSealedAgainByTheNextPut)
{
    writeRaw("old", "username", legacyRecord("admin"));
    writeRaw("old", "empty", legacyRecord(""));
    writeRaw("old", "short", std::string(47, 'a'));
    writeRaw("old", "blocks", std::string(48, 'a'));
    raw()->put("version", "2", "old");
    writeRaw("untouched", "k", legacyRecord("kept"));
    raw()->put("version", "2", "untouched");

    EXPECT_EQ(get("old", "username"), "admin");
    EXPECT_EQ(get("old", "empty"), "");
    EXPECT_EQ(failureOf([&] { get("old", "short"); }), "Input too short to contain a key, IV and ciphertext");
    EXPECT_EQ(failureOf([&] { get("old", "version"); }), "Input too short to contain a key, IV and ciphertext");
    EXPECT_EQ(failureOf([&] { get("old", "blocks"); }), "Error finalizing decryption");
    // Reading needs no master key and makes none.
    EXPECT_FALSE(std::filesystem::exists(m_key));

    put("old", "password", "s3cret");
    EXPECT_EQ(rawRecord("old", "version"), "3");
    EXPECT_EQ(rawRecord("old", "username").size(), 89 + 5);
    EXPECT_EQ(rawRecord("old", "empty").size(), 89U);
    EXPECT_EQ(get("old", "username"), "admin");
    EXPECT_EQ(get("old", "empty"), "");
    EXPECT_EQ(get("old", "password"), "s3cret");
    // Records that did not open before stay as they were, and still do not open.
    EXPECT_EQ(rawRecord("old", "short"), std::string(47, 'a'));
    EXPECT_THAT(failureOf([&] { get("old", "short"); }), HasSubstr("could not be authenticated"));

    EXPECT_EQ(rawRecord("untouched", "version"), "2");
    EXPECT_EQ(get("untouched", "k"), "kept");
}

TEST_F(KeystoreTest, MasterKeyFileIsPrivateAndNeverReplaced)
{
    put("family", "k", "v");
    struct stat info {};
    ASSERT_EQ(::stat(m_key.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_gid, ::getegid());
    EXPECT_EQ(info.st_size, 32);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path() / "var"))
    {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string> {"keystore.key"});

    const auto readKey = [this] {
        std::ifstream in(m_key, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto key = readKey();
    put("second", "k", "v");
    EXPECT_EQ(readKey(), key);
}

TEST_F(KeystoreTest, MissingOrDamagedMasterKeyFileIsNamed)
{
    put("family", "k", "v");
    const auto record = rawRecord("family", "k");
    std::filesystem::remove(m_key);
    const auto missing = "The master key file '" + m_key + "' is missing, but the key store '" + m_store +
                         "' holds values sealed under it";
    EXPECT_EQ(failureOf([&] { get("family", "k"); }), missing);
    EXPECT_EQ(failureOf([&] { put("family", "k", "new"); }), missing);
    EXPECT_EQ(failureOf([&] { put("fresh", "k", "new"); }), missing);
    EXPECT_FALSE(std::filesystem::exists(m_key));
    EXPECT_EQ(rawRecord("family", "k"), record);
    EXPECT_FALSE(raw()->columnExists("fresh"));

    std::ofstream(m_key, std::ios::binary) << std::string(31, 'k');
    EXPECT_EQ(failureOf([&] { get("family", "k"); }),
              "The master key file '" + m_key + "' does not hold a key of 32 bytes");
    std::filesystem::remove(m_key);
    std::filesystem::create_symlink(m_dir.path() / "elsewhere", m_key);
    EXPECT_THAT(failureOf([&] { get("family", "k"); }), HasSubstr("Cannot read the master key file '" + m_key + "'"));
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
    EXPECT_EQ(rawRecord("family", "version"), "3");

    raw()->put("version", "1", "family");
    put("family", "k", "v");
    EXPECT_EQ(rawRecord("family", "version"), "3");
}

TEST_F(KeystoreTest, LockedStoreFailsWithTheLockTimeout)
{
    put("family", "k", "v");
    const auto holder = raw();
    try
    {
        Keystore::put("family", "k", "v", 30ms, m_store, m_key);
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

TEST_F(KeystoreTest, ReadsLeaveNoWriteAheadLogsBehind)
{
    const auto logs = [&]
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_store))
        {
            if (entry.path().extension() == ".log")
            {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    };
    // Every call opens and closes the store; one that only reads writes nothing that stays.
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(get("family", "missing"), "<untouched>");
    }
    EXPECT_LE(logs().size(), 1u) << ::testing::PrintToString(logs());
    put("family", "k", "v");
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(get("family", "k"), "v");
    }
    EXPECT_LE(logs().size(), 1u) << ::testing::PrintToString(logs());
    // What was written stays written.
    put("family", "k2", "w");
    EXPECT_EQ(get("family", "k"), "v");
    EXPECT_EQ(get("family", "k2"), "w");
}
