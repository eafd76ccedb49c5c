// Keystore: families and keys opened per call, values sealed, read and deleted.
#include "vault_server/keystore.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include <rocksdb/write_batch.h>

#include <rocksdb_utils/rocksDBWrapper.hpp>

#include "legacyRecord.hpp"
#include "masterKey.hpp"
#include "sealedRecord.hpp"

namespace
{
constexpr size_t READ_CACHE_SIZE = 16 * 1024 * 1024;
constexpr const char* VERSION_KEY = "version";
// Families marked "2" hold records that carry their own keys; the next write seals them under the master key.
constexpr const char* LEGACY_VERSION_VALUE = "2";
constexpr const char* VERSION_VALUE = "3";

// A read answers with the family, the key and the value JSON-escaped in one frame of the
// key-store socket, which carries at most 16 MiB.
constexpr size_t MAX_ANSWER_SIZE = 16 * 1024 * 1024;
constexpr std::string_view GET_ANSWER_FRAME = R"({"columnFamily":"","key":"","operation":"get","status":"ok","value":""})";

// Bytes of a text once escaped as the answers' serialiser writes it.
size_t escapedSize(std::string_view text)
{
    size_t size = 0;
    for (const unsigned char c : text)
    {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
        {
            size += 2;
        }
        else
        {
            size += c < 0x20 ? 6 : 1;
        }
    }
    return size;
}

// Records of the old layout carry their own keys, so the directory's mode is what keeps other users out of them.
void createPrivateDirectory(const std::string& path)
{
    const std::filesystem::path directory(path);
    if (directory.has_parent_path())
    {
        std::filesystem::create_directories(directory.parent_path());
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    {
        throw std::system_error(errno, std::system_category(), "Cannot create the key store directory '" + path + "'");
    }
}

std::unique_ptr<Utils::RocksDBWrapper> openStore(const std::string& path, std::chrono::milliseconds lockTimeout)
{
    createPrivateDirectory(path);
    try
    {
        return std::make_unique<Utils::RocksDBWrapper>(path, false, true, false, READ_CACHE_SIZE, lockTimeout);
    }
    catch (const Utils::RocksDBLockTimeout& e)
    {
        throw KeystoreLockTimeout(e.what());
    }
}

std::string familyVersion(Utils::RocksDBWrapper& store, const std::string& columnFamily)
{
    std::string version;
    store.get(VERSION_KEY, version, columnFamily);
    return version;
}

std::runtime_error missingMasterKey(const std::string& keyPath, const std::string& storePath)
{
    return std::runtime_error("The master key file '" + keyPath + "' is missing, but the key store '" + storePath +
                              "' holds values sealed under it");
}

// A new key only while no family holds records sealed under the old one: those would be lost.
vault::SecretBytes masterKeyForWriting(Utils::RocksDBWrapper& store,
                                       const std::string& keyPath,
                                       const std::string& storePath)
{
    if (auto key = vault::readMasterKey(keyPath))
    {
        return std::move(*key);
    }
    for (const auto& family : store.getAllColumns())
    {
        if (family != "default" && store.columnExists(family) && familyVersion(store, family) == VERSION_VALUE)
        {
            throw missingMasterKey(keyPath, storePath);
        }
    }
    return vault::createMasterKey(keyPath);
}

// Seals the family's old-layout records again, in the caller's batch. A record that does not open stays as it
// is: it was unreadable before and still fails when read.
void resealLegacyRecords(Utils::RocksDBWrapper& store,
                         rocksdb::WriteBatch& batch,
                         const vault::SecretBytes& masterKey,
                         const std::string& columnFamily,
                         const std::string& skippedKey)
{
    for (const auto& [key, record] : store.seek("", columnFamily))
    {
        if (key == VERSION_KEY || key == skippedKey)
        {
            continue;
        }
        const std::string name(key);
        std::string value;
        try
        {
            value = vault::openLegacyRecord(std::string(record));
        }
        catch (const std::runtime_error&)
        {
            continue;
        }
        store.batchPut(batch, name, vault::sealRecord(masterKey, columnFamily, name, value), columnFamily);
    }
}
} // namespace

void Keystore::put(const std::string& columnFamily,
                   const std::string& key,
                   const std::string& value,
                   std::chrono::milliseconds lockTimeout,
                   const std::string& storePath,
                   const std::string& keyPath)
{
    // The format marker shares each family's key space; a record under its name would be overwritten later.
    if (key == VERSION_KEY)
    {
        throw std::invalid_argument("Key 'version' is reserved");
    }
    const auto answerSize =
        GET_ANSWER_FRAME.size() + escapedSize(columnFamily) + escapedSize(key) + escapedSize(value);
    if (answerSize > MAX_ANSWER_SIZE)
    {
        throw std::invalid_argument("Value too large: reading it back would take an answer of " +
                                    std::to_string(answerSize) + " bytes, more than the " +
                                    std::to_string(MAX_ANSWER_SIZE) + " a frame carries");
    }
    const auto store = openStore(storePath, lockTimeout);
    const bool familyExists = store->columnExists(columnFamily);
    const auto masterKey = masterKeyForWriting(*store, keyPath, storePath);
    // Sealed before the first write, so a cipher failure changes nothing.
    const auto record = vault::sealRecord(masterKey, columnFamily, key, value);

    if (!familyExists)
    {
        store->createColumn(columnFamily);
    }
    const auto version = familyVersion(*store, columnFamily);
    rocksdb::WriteBatch batch;
    if (version == LEGACY_VERSION_VALUE)
    {
        resealLegacyRecords(*store, batch, masterKey, columnFamily, key);
    }
    if (version != VERSION_VALUE)
    {
        store->batchPut(batch, VERSION_KEY, VERSION_VALUE, columnFamily);
    }
    store->batchPut(batch, key, record, columnFamily);
    store->commitBatch(batch);
}

void Keystore::get(const std::string& columnFamily,
                   const std::string& key,
                   std::string& value,
                   std::chrono::milliseconds lockTimeout,
                   const std::string& storePath,
                   const std::string& keyPath)
{
    const auto store = openStore(storePath, lockTimeout);
    std::string record;
    if (!store->columnExists(columnFamily) || !store->get(key, record, columnFamily))
    {
        return;
    }
    if (familyVersion(*store, columnFamily) == LEGACY_VERSION_VALUE)
    {
        value = vault::openLegacyRecord(record);
        return;
    }
    const auto masterKey = vault::readMasterKey(keyPath);
    if (!masterKey)
    {
        throw missingMasterKey(keyPath, storePath);
    }
    value = vault::openRecord(*masterKey, columnFamily, key, record);
}

std::string Keystore::get(const std::string& columnFamily, const std::string& key)
{
    std::string value;
    get(columnFamily, key, value, std::chrono::milliseconds(5000));
    return value;
}
