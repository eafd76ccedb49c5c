#include "vault_server/keystore.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include <sys/stat.h>

#include <utils/rocksDBWrapper.hpp>

#include "sealedRecord.hpp"

namespace
{
constexpr size_t READ_CACHE_SIZE = 16 * 1024 * 1024;
constexpr const char* VERSION_KEY = "version";
constexpr const char* VERSION_VALUE = "2";

// The records carry their own keys, so the directory's mode is what keeps other users out of them.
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
} // namespace

void Keystore::put(const std::string& columnFamily,
                   const std::string& key,
                   const std::string& value,
                   std::chrono::milliseconds lockTimeout,
                   const std::string& storePath)
{
    // The format marker shares each family's key space; a record under its name would be overwritten later.
    if (key == VERSION_KEY)
    {
        throw std::invalid_argument("Key 'version' is reserved");
    }
    const auto record = vault::sealRecord(value);

    const auto store = openStore(storePath, lockTimeout);
    if (!store->columnExists(columnFamily))
    {
        store->createColumn(columnFamily);
    }
    std::string version;
    if (!store->get(VERSION_KEY, version, columnFamily) || version != VERSION_VALUE)
    {
        store->put(VERSION_KEY, VERSION_VALUE, columnFamily);
    }
    store->put(key, record, columnFamily);
}

void Keystore::get(const std::string& columnFamily,
                   const std::string& key,
                   std::string& value,
                   std::chrono::milliseconds lockTimeout,
                   const std::string& storePath)
{
    const auto store = openStore(storePath, lockTimeout);
    std::string record;
    if (!store->columnExists(columnFamily) || !store->get(key, record, columnFamily))
    {
        return;
    }
    value = vault::openRecord(record);
}

std::string Keystore::get(const std::string& columnFamily, const std::string& key)
{
    std::string value;
    get(columnFamily, key, value, std::chrono::milliseconds(5000));
    return value;
}
