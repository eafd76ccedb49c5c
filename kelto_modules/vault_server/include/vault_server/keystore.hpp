// Keystore, the key store's sealed values in RocksDB under the master key of the key file.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

// The store stayed locked by another process past the caller's timeout.
class KeystoreLockTimeout : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Values sealed one by one with AES-256-GCM in a RocksDB directory, one column family per caller-chosen name,
// each under a data key of its own wrapped by the master key of the key file. Every call opens and closes the
// store, so its lock is held only for one operation.
class Keystore
{
public:
    static constexpr const char* DEFAULT_PATH = "queue/keystore";
    // Created by the first write, by the manager user both callers act as.
    static constexpr const char* DEFAULT_KEY_PATH = "var/keystore.key";

    static void put(const std::string& columnFamily,
                    const std::string& key,
                    const std::string& value,
                    std::chrono::milliseconds lockTimeout,
                    const std::string& storePath = DEFAULT_PATH,
                    const std::string& keyPath = DEFAULT_KEY_PATH);

    // Leaves value untouched when the family or the key is missing.
    static void get(const std::string& columnFamily,
                    const std::string& key,
                    std::string& value,
                    std::chrono::milliseconds lockTimeout,
                    const std::string& storePath = DEFAULT_PATH,
                    const std::string& keyPath = DEFAULT_KEY_PATH);

    static std::string get(const std::string& columnFamily, const std::string& key);
};
