#include "vault_server/keystore.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include <utils/rocksDBWrapper.hpp>

#include "sealedRecord.hpp"

namespace
{
constexpr size_t READ_CACHE_SIZE = 16 * 1024 * 1024;
constexpr const char* VERSION_KEY = "version";
constexpr const char* VERSION_VALUE = "2";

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
    const auto answerSize =
        GET_ANSWER_FRAME.size() + escapedSize(columnFamily) + escapedSize(key) + escapedSize(value);
    if (answerSize > MAX_ANSWER_SIZE)
    {
        throw std::invalid_argument("Value too large: reading it back would take an answer of " +
                                    std::to_string(answerSize) + " bytes, more than the " +
                                    std::to_string(MAX_ANSWER_SIZE) + " a frame carries");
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
