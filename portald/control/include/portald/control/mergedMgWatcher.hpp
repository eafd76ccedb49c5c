// MergedMgWatcher of mergedMgWatcher.cpp, run by the hash cache.
#pragma once
// The inotify watcher that tells the hash cache which merged.mg files changed.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace portald::control
{

/// Watches the shared and multigroup roots and each group directory below them with inotify and
/// reports the path of every "merged.mg" that may have changed. One thread of its own.
class MergedMgWatcher
{
public:
    using ChangeCallback = std::function<void(const std::string& mergedMgPath)>;
    /// Events were lost: whatever was learnt from files may be stale.
    using LostCallback = std::function<void()>;

    MergedMgWatcher(const std::string& sharedDir,
                    const std::string& multigroupsDir,
                    ChangeCallback onChange,
                    LostCallback onLost = {});
    ~MergedMgWatcher();
    MergedMgWatcher(const MergedMgWatcher&) = delete;
    MergedMgWatcher& operator=(const MergedMgWatcher&) = delete;

    /// Ends the thread and releases the watches; only the first call does anything.
    void stop();

    /// Handles a buffer of events as the descriptor gives them (the watch loop's own step; tests
    /// feed events that inotify seldom produces, such as a queue overflow).
    void handleEvents(const char* buffer, std::size_t size);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace portald::control
