// HashCache of hashCache.cpp, owned by the control handler.
#pragma once
// The configuration hashes the control handler tells agents, kept fresh by the
// merged.mg watcher.

#include <memory>
#include <string>

#include <portald/control/config.hpp>

namespace portald::control
{

/// Paths and SHA-256 hashes of the groups' "merged.mg" files, cached until the watcher reports
/// a change, and the hash of the node's settings (cluster name and agent limits).
class HashCache
{
public:
    explicit HashCache(const Config& config);
    ~HashCache();
    HashCache(const HashCache&) = delete;
    HashCache& operator=(const HashCache&) = delete;

    /// The file of one group or of a comma-separated set; empty when a name is not acceptable.
    std::string getMergedMgPath(const std::string& groups) const;
    /// Lowercase hex SHA-256 of the file; empty (and not cached) when it cannot be read.
    std::string getConfigHash(const std::string& mergedMgPath);
    void invalidateConfigHash(const std::string& mergedMgPath);
    /// Forgets every file hash.
    void invalidateAll();
    /// Computed once; empty when hashing failed.
    std::string getSettingsHash();
    /// Stops watching; the cache keeps working without learning of changes.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace portald::control
