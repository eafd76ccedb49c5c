// The inotify loop on the shared and multigroup directories that tells the hash cache
// which merged.mg files to hash again.
#include <portald/control/mergedMgWatcher.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace portald::control
{
namespace
{
// In a root only entries that come and go matter, since merged.mg is looked for inside its
// subdirectories.
constexpr std::uint32_t kRootMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Deletion and moving away report too: a removed file leaves no hash to serve.
constexpr std::uint32_t kGroupMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
constexpr const char* kMergedMg = "merged.mg";
} // namespace

// One inotify descriptor watches the roots and the subdirectories found in them, and the maps lead
// from an event's watch number to a path and back. The constructor sets the first watches; the
// thread then keeps them up to date and reports merged.mg paths. m_mutex guards the maps, because
// handleEvents can also be called from another thread, and it is not held while a callback runs.
// onChange must hold a function; onLost may be empty.
class MergedMgWatcher::Impl
{
public:
    Impl(std::string sharedDir, std::string multigroupsDir, ChangeCallback onChange, LostCallback onLost)
        : m_roots {std::move(sharedDir), std::move(multigroupsDir)}
        , m_onChange(std::move(onChange))
        , m_onLost(std::move(onLost))
    {
        m_inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // Without inotify no thread starts and no change is reported. stop then finds both
        // descriptors at -1.
        if (m_inotifyFd == -1)
        {
            return;
        }
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        for (const auto& root : m_roots)
        {
            // Watched first and listed second: a subdirectory created in between shows up twice,
            // and addSubdirWatch ignores the second sighting. The other way round it could be
            // missed.
            if (addRootWatch(root))
            {
                addExistingSubdirWatches(root, false);
            }
        }
        m_thread = std::thread([this] { watchLoop(); });
    }

    ~Impl() { stop(); }

    // The exchange lets one caller do the work; a later one returns at once. The thread is joined
    // before the descriptors are closed, so the loop cannot use a closed number. It must not be
    // called from a callback on the watch thread, which cannot join itself.
    void stop()
    {
        bool expected = false;
        if (!m_stopping.compare_exchange_strong(expected, true))
        {
            return;
        }
        if (m_wakeFd != -1)
        {
            // Makes poll return at once. Without the eventfd the loop sees the flag when its
            // timeout of one second ends.
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof(one));
        }
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        if (m_inotifyFd != -1)
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [wd, path] : m_subdirWatches)
            {
                ::inotify_rm_watch(m_inotifyFd, wd);
            }
            for (const auto& [wd, path] : m_rootWatches)
            {
                ::inotify_rm_watch(m_inotifyFd, wd);
            }
            m_subdirWatches.clear();
            m_subdirByPath.clear();
            m_rootWatches.clear();
            ::close(m_inotifyFd);
            m_inotifyFd = -1;
        }
        if (m_wakeFd != -1)
        {
            ::close(m_wakeFd);
            m_wakeFd = -1;
        }
    }

    // Records vary in length: a header, then event.len bytes of name padded with NULs. With a
    // header of 16 bytes and a name field of 16 for "default", the next record starts 32 bytes on.
    // The header is copied out because a caller's buffer need not be aligned, and the name is
    // limited to the bytes that are there.
    void handleEvents(const char* buffer, std::size_t size)
    {
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= size)
        {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof(event));
            const char* name = buffer + offset + sizeof(inotify_event);
            const auto nameLength = std::min<std::size_t>(event.len, size - offset - sizeof(inotify_event));
            handleEvent(event, std::string(name, strnlen(name, nameLength)));
            offset += sizeof(inotify_event) + event.len;
        }
    }

private:
    bool addRootWatch(const std::string& root)
    {
        const int wd = ::inotify_add_watch(m_inotifyFd, root.c_str(), kRootMask);
        if (wd == -1)
        {
            return false;
        }
        std::lock_guard lock(m_mutex);
        m_rootWatches[wd] = root;
        return true;
    }

    bool rootWatched(const std::string& root)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [wd, path] : m_rootWatches)
        {
            if (path == root)
            {
                return true;
            }
        }
        return false;
    }

    // report: the directories found may hold files whose hashes were learnt unwatched.
    void addExistingSubdirWatches(const std::string& root, bool report)
    {
        std::error_code error;
        // With error codes, a missing or unreadable root ends the loop instead of throwing.
        for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        {
            std::error_code typeError;
            // symlink_status does not follow links, so a link to a directory gets no watch. An
            // entry that has vanished meanwhile is skipped too.
            if (!std::filesystem::is_directory(it->symlink_status(typeError)))
            {
                continue;
            }
            const auto path = root + "/" + it->path().filename().string();
            if (addSubdirWatch(path) && report)
            {
                m_onChange(path + "/" + kMergedMg);
            }
        }
    }

    // True only when the path had no watch and now has one, which lets callers report a directory
    // once. A directory that is already gone again gives false.
    bool addSubdirWatch(const std::string& path)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_subdirByPath.count(path) != 0)
            {
                return false;
            }
        }
        const int wd = ::inotify_add_watch(m_inotifyFd, path.c_str(), kGroupMask);
        if (wd == -1)
        {
            return false;
        }
        std::lock_guard lock(m_mutex);
        m_subdirWatches[wd] = path;
        m_subdirByPath[path] = wd;
        return true;
    }

    // inotify follows the directory and not its path, so one that was moved away would go on
    // reporting under its old name. For a deleted one the kernel has already dropped the watch and
    // the last call just fails.
    void removeSubdirWatch(const std::string& path)
    {
        int wd = -1;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_subdirByPath.find(path);
            if (found == m_subdirByPath.end())
            {
                return;
            }
            wd = found->second;
            m_subdirByPath.erase(found);
            m_subdirWatches.erase(wd);
        }
        ::inotify_rm_watch(m_inotifyFd, wd);
    }

    // A root missing at start, or removed since, is watched once it exists.
    void retryUnwatchedRoots()
    {
        for (const auto& root : m_roots)
        {
            if (!rootWatched(root) && addRootWatch(root))
            {
                addExistingSubdirWatches(root, true);
            }
        }
    }

    // Lost events: every hash may be stale, and directories may have come or gone unseen.
    void recoverFromOverflow()
    {
        if (m_onLost)
        {
            m_onLost();
        }
        // Copied, because removeSubdirWatch locks the same mutex and erases from the map being
        // walked.
        std::vector<std::string> known;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [path, wd] : m_subdirByPath)
            {
                known.push_back(path);
            }
        }
        for (const auto& path : known)
        {
            std::error_code error;
            if (!std::filesystem::is_directory(path, error))
            {
                removeSubdirWatch(path);
            }
        }
        for (const auto& root : m_roots)
        {
            if (rootWatched(root))
            {
                addExistingSubdirWatches(root, true);
            }
        }
    }

    void forgetRootWatch(int wd)
    {
        std::lock_guard lock(m_mutex);
        m_rootWatches.erase(wd);
    }

    void handleEvent(const inotify_event& event, const std::string& name)
    {
        // Tested before the lookup, as an overflow event belongs to no watch.
        if ((event.mask & IN_Q_OVERFLOW) != 0)
        {
            recoverFromOverflow();
            return;
        }
        std::string root;
        std::string directory;
        {
            // The paths are copied out so that the callbacks run unlocked. An event of a watch
            // removed meanwhile finds neither path and has no effect.
            std::lock_guard lock(m_mutex);
            if (const auto found = m_rootWatches.find(event.wd); found != m_rootWatches.end())
            {
                root = found->second;
            }
            else if (const auto sub = m_subdirWatches.find(event.wd); sub != m_subdirWatches.end())
            {
                directory = sub->second;
            }
        }
        // The kernel has dropped this watch, for instance because the directory was deleted.
        // Forgetting a root lets retryUnwatchedRoots try it again; a subdirectory's entries go
        // with the root's own event about it.
        if ((event.mask & IN_IGNORED) != 0)
        {
            if (!root.empty())
            {
                forgetRootWatch(event.wd);
            }
            return;
        }
        if (name.empty())
        {
            return;
        }
        if (!root.empty())
        {
            if ((event.mask & IN_ISDIR) == 0)
            {
                return;
            }
            const auto path = root + "/" + name;
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0)
            {
                // merged.mg may have been written before the watch was set, so a new directory is
                // reported without an event for the file. "default" created in a root gives that
                // root's default/merged.mg.
                if (addSubdirWatch(path))
                {
                    m_onChange(path + "/" + kMergedMg);
                }
            }
            else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0)
            {
                removeSubdirWatch(path);
                m_onChange(path + "/" + kMergedMg);
            }
            return;
        }
        if (!directory.empty() && name == kMergedMg)
        {
            m_onChange(directory + "/" + kMergedMg);
        }
    }

    void watchLoop()
    {
        // Room for many records, even with the longest names (16 + 256 bytes). What does not fit
        // stays queued, and the next poll returns at once.
        alignas(inotify_event) char buffer[4096];
        while (!m_stopping)
        {
            pollfd entries[2] {{m_inotifyFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            // Wakes each second even when idle, so roots that appear late get their watch.
            const int ready = ::poll(entries, m_wakeFd == -1 ? 1 : 2, 1000);
            if (m_stopping)
            {
                break;
            }
            if (ready < 0)
            {
                if (errno == EINTR)
                {
                    continue;
                }
                break;
            }
            retryUnwatchedRoots();
            if ((entries[0].revents & POLLIN) == 0)
            {
                continue;
            }
            const auto got = ::read(m_inotifyFd, buffer, sizeof(buffer));
            if (got > 0)
            {
                handleEvents(buffer, static_cast<std::size_t>(got));
            }
        }
    }

    const std::vector<std::string> m_roots;
    ChangeCallback m_onChange;
    LostCallback m_onLost;
    std::atomic<bool> m_stopping {false};
    int m_inotifyFd {-1};
    int m_wakeFd {-1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::unordered_map<int, std::string> m_rootWatches;
    std::unordered_map<int, std::string> m_subdirWatches;
    std::unordered_map<std::string, int> m_subdirByPath;
};

MergedMgWatcher::MergedMgWatcher(const std::string& sharedDir,
                                 const std::string& multigroupsDir,
                                 ChangeCallback onChange,
                                 LostCallback onLost)
    : m_impl(std::make_unique<Impl>(sharedDir, multigroupsDir, std::move(onChange), std::move(onLost)))
{
}

MergedMgWatcher::~MergedMgWatcher() = default;

void MergedMgWatcher::stop()
{
    m_impl->stop();
}

// Same parsing and same effects as for events the thread reads, but on the calling thread.
void MergedMgWatcher::handleEvents(const char* buffer, std::size_t size)
{
    m_impl->handleEvents(buffer, size);
}

} // namespace portald::control
