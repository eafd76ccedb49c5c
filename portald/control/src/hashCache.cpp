// Maps groups to their merged.mg files and caches the files' SHA-256 for the control
// handler's answers; the merged.mg watcher drops entries that changed.
#include <portald/control/hashCache.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <text/hex.hpp>
#include <group_name/group_name.h>
#include <portald/control/mergedMgWatcher.hpp>
#include <shared/shared_file.h>

namespace portald::control
{
namespace
{
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Feeds the digest through read (which returns false on failure); empty on any failure.
template<typename Read>
std::string sha256Hex(Read&& read)
{
    // The owning pointer frees the context on every return path, including the early failures.
    // OpenSSL's digest calls return 1 on success, hence the comparisons.
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    {
        return {};
    }
    const auto update = [&](const char* data, std::size_t size)
    { return EVP_DigestUpdate(context.get(), data, size) == 1; };
    if (!read(update))
    {
        return {};
    }
    // Sized for the largest digest OpenSSL supports; `size` receives the real length. SHA-256
    // fills 32 bytes, which gives 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
    {
        return {};
    }
    return base::utils::hexOf(std::span(digest, size));
}

std::string sha256OfText(const std::string& text)
{
    return sha256Hex([&](const auto& update) { return update(text.data(), text.size()); });
}

} // namespace

// Holds two separate caches, each with its own lock: file hashes by path, dropped when the watcher
// reports a change, and one settings hash that is computed once and kept.
class HashCache::Impl
{
public:
    explicit Impl(const Config& config)
        : m_config(config)
    {
        // Created in the body, once the locks and the map exist, because its callbacks use them
        // through `this`.
        m_watcher = std::make_unique<MergedMgWatcher>(
            m_config.sharedDir,
            m_config.multigroupsDir,
            [this](const std::string& path) { invalidateConfigHash(path); },
            [this] { invalidateAll(); });
    }

    ~Impl()
    {
        // Has to come first: the callbacks lock m_hashesLock and change m_hashes, and both are
        // destroyed before m_watcher because they are declared after it.
        m_watcher->stop();
        std::unique_lock lock(m_hashesLock);
        m_hashes.clear();
    }

    // One group "web" maps to web/merged.mg under the shared directory. Several, such as "web,db",
    // map to a directory named by the first 32 hex digits of the SHA-256 of that text, so "db,web"
    // names a different one. An empty selector or a name that breaks the rule gives an empty path.
    std::string getMergedMgPath(const std::string& groups) const
    {
        if (groups.empty())
        {
            return {};
        }
        if (groups.find(',') == std::string::npos)
        {
            return w_group_name_follows_rule(groups) ? m_config.sharedDir + "/" + groups + "/merged.mg" : std::string();
        }
        std::size_t start = 0;
        while (start < groups.size())
        {
            // For "web,db" the first round finds the comma at 3 and checks "web"; the second finds
            // none, takes the length 6 instead and checks "db".
            const auto comma = std::min(groups.find(',', start), groups.size());
            if (!w_group_name_follows_rule(groups.substr(start, comma - start)))
            {
                return {};
            }
            start = comma + 1;
        }
        const auto digest = sha256OfText(groups);
        // A failed digest comes back empty and must not be turned into a path.
        if (digest.size() < 32)
        {
            return {};
        }
        return m_config.multigroupsDir + "/" + digest.substr(0, 32) + "/merged.mg";
    }

    std::string getConfigHash(const std::string& path)
    {
        if (path.empty())
        {
            return {};
        }
        {
            // A shared lock lets hits run in parallel. It is released before the file is read, so
            // a slow file does not hold up other callers.
            std::shared_lock lock(m_hashesLock);
            if (const auto found = m_hashes.find(path); found != m_hashes.end())
            {
                return found->second;
            }
        }
        // Read before the file: a change reported while it is hashed makes the result stale.
        const auto generation = m_invalidations.load();
        // The hash is of what a download serves: the shared tree's own file, nothing a link names.
        const std::string& root = path.starts_with(m_config.multigroupsDir + "/") ? m_config.multigroupsDir
                                                                                  : m_config.sharedDir;
        struct stat status {};
        const int fd = w_open_shared_file(root.c_str(), path.c_str(), 0, &status);
        if (fd < 0)
        {
            return {};
        }
        const auto hash = sha256Hex(
            [&](const auto& update)
            {
                // Reading in blocks keeps memory use the same whatever the file's size.
                char block[8192];
                for (;;)
                {
                    const ssize_t got = ::read(fd, block, sizeof(block));
                    if (got == 0)
                    {
                        return true;
                    }
                    // A signal interrupted the read before any data arrived, so it is simply
                    // repeated.
                    if (got < 0 && errno == EINTR)
                    {
                        continue;
                    }
                    if (got < 0 || !update(block, static_cast<std::size_t>(got)))
                    {
                        return false;
                    }
                }
            });
        ::close(fd);
        // Failures are not cached, so the next call tries the file again.
        if (hash.empty())
        {
            return {};
        }
        std::unique_lock lock(m_hashesLock);
        // If the counter went from 5 to 6 during the hashing, the result is returned to this
        // caller but not kept. Invalidations raise the counter under the same lock, so none can
        // slip in between this test and the store.
        if (m_invalidations.load() == generation)
        {
            m_hashes[path] = hash;
        }
        return hash;
    }

    void invalidateConfigHash(const std::string& path)
    {
        if (path.empty())
        {
            return;
        }
        std::unique_lock lock(m_hashesLock);
        // Raised even if the path is not cached, as its hash may be under way. The counter is
        // shared by all paths, so a change to one file can also keep another's hash from being
        // stored; that one is computed again on the next call.
        ++m_invalidations;
        m_hashes.erase(path);
    }

    void invalidateAll()
    {
        std::unique_lock lock(m_hashesLock);
        ++m_invalidations;
        m_hashes.clear();
    }

    std::string getSettingsHash()
    {
        {
            std::shared_lock lock(m_settingsLock);
            if (m_settingsComputed)
            {
                return m_settingsHash;
            }
        }
        nlohmann::json document = nlohmann::json::object();
        document["limits"] = m_config.limits;
        document["cluster"] = nlohmann::json::object({{"name", m_config.clusterName}});
        std::string text;
        try
        {
            // Unlike the answers, which replace bad bytes, this dump throws on text that is not
            // UTF-8, and the result is then an empty hash.
            text = document.dump();
        }
        catch (const nlohmann::json::exception&)
        {
            return {}; // a cluster name that is not UTF-8
        }
        const auto hash = sha256OfText(text);
        if (hash.empty())
        {
            return {};
        }
        std::unique_lock lock(m_settingsLock);
        // Two threads may both have computed the hash; the first one stored is kept. Both are
        // equal, because the configuration is const.
        if (!m_settingsComputed)
        {
            m_settingsHash = hash;
            m_settingsComputed = true;
        }
        return m_settingsHash;
    }

    // Ends the watching but keeps the cached hashes. The destructor stops the watcher again, so
    // its stop must tolerate a second call.
    void stop() { m_watcher->stop(); }

private:
    const Config m_config;
    std::unique_ptr<MergedMgWatcher> m_watcher;
    std::shared_mutex m_settingsLock;
    std::string m_settingsHash;
    bool m_settingsComputed {false};
    std::shared_mutex m_hashesLock;
    std::unordered_map<std::string, std::string> m_hashes;
    // Counts invalidations, so a hash computed across one is not stored.
    std::atomic<std::uint64_t> m_invalidations {0};
};

HashCache::HashCache(const Config& config)
    : m_impl(std::make_unique<Impl>(config))
{
}

HashCache::~HashCache() = default;

std::string HashCache::getMergedMgPath(const std::string& groups) const
{
    return m_impl->getMergedMgPath(groups);
}

std::string HashCache::getConfigHash(const std::string& mergedMgPath)
{
    return m_impl->getConfigHash(mergedMgPath);
}

void HashCache::invalidateConfigHash(const std::string& mergedMgPath)
{
    m_impl->invalidateConfigHash(mergedMgPath);
}

void HashCache::invalidateAll()
{
    m_impl->invalidateAll();
}

std::string HashCache::getSettingsHash()
{
    return m_impl->getSettingsHash();
}

void HashCache::stop()
{
    m_impl->stop();
}

} // namespace portald::control
