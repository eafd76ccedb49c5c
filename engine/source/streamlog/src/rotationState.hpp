// A channel's current file and counter kept in "streamlog/<channel>/0" across restarts.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace store
{
class IStore;
}

namespace streamlog
{
struct StoredRotation
{
    std::filesystem::path path;
    uint64_t counter {0};
};

// The channel's current file and counter in the document "streamlog/<channel>/0".
class RotationStateStore
{
public:
    RotationStateStore(std::shared_ptr<store::IStore> store, std::string channelName);

    std::optional<StoredRotation> load() const;
    void save(const std::filesystem::path& currentFile, uint64_t counter) const;
    void clear() const;

private:
    std::shared_ptr<store::IStore> m_store;
    std::string m_channelName;
};
} // namespace streamlog
