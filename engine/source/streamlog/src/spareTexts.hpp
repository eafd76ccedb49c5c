// The written buffers a channel's worker hands back to its writers to fill again.
#pragma once
#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace streamlog
{
class LineText;

// The buffers of lines that a channel's worker has written, emptied and handed
// back to the writers, which gather their next lines in them: the memory of a
// buffer goes round between the threads instead of being freed by the worker
// and allocated again, and faulted in again, by a writer for every buffer.
class SpareTexts
{
public:
    // Buffers kept at most: as many as a full channel queue (its bytes bound in the
    // writers' 64 KiB buffers) and one write of the worker hold, so that the writers
    // of a file that falls behind fill the same memory again and again. Kept while
    // the channel is idle: one write's. And the largest buffer kept.
    static constexpr std::size_t MAX_TEXTS = 192;
    static constexpr std::size_t IDLE_TEXTS = 64;
    static constexpr std::size_t MAX_CAPACITY = 256 * 1024;
    // A smaller buffer is not worth keeping.
    static constexpr std::size_t MIN_CAPACITY = 4096;

    // A batch's text: one others still read is theirs to give back (lineBatch.hpp).
    void give(LineText&& text);

    void give(std::string&& text)
    {
        if (text.capacity() < MIN_CAPACITY || text.capacity() > MAX_CAPACITY)
        {
            return;
        }
        text.clear();
        std::lock_guard lock(m_mutex);
        if (m_texts.size() < MAX_TEXTS)
        {
            m_texts.push_back(std::move(text));
        }
    }

    // The same on a thread that fills no buffer (the indexer's, done with a shared one): what is
    // not kept is freed by the channel's worker at its next write (freeLeft), as it frees those
    // it writes. Freed here it would stay in this thread's cache of memory, which it never
    // allocates from; as many as it keeps wait, the rest is freed here all the same.
    void giveLate(std::string&& text)
    {
        m_lent.fetch_sub(1, std::memory_order_relaxed);
        if (text.capacity() < MIN_CAPACITY)
        {
            return;
        }
        text.clear();
        std::lock_guard lock(m_mutex);
        if (m_texts.size() < MAX_TEXTS && text.capacity() <= MAX_CAPACITY)
        {
            m_texts.push_back(std::move(text));
        }
        else if (m_left.size() < MAX_TEXTS)
        {
            m_left.push_back(std::move(text));
        }
    }

    // Frees, on the calling thread, what giveLate did not keep.
    void freeLeft()
    {
        std::vector<std::string> left;
        {
            std::lock_guard lock(m_mutex);
            if (m_left.empty())
            {
                return;
            }
            left.swap(m_left);
        }
    }

    // An empty buffer with room into `text`, which holds nothing; false when none is kept.
    bool take(std::string& text)
    {
        std::lock_guard lock(m_mutex);
        if (m_texts.empty())
        {
            return false;
        }
        text = std::move(m_texts.back());
        m_texts.pop_back();
        return true;
    }

    // A buffer goes to readers who give it back later (giveLate).
    void lend() noexcept { m_lent.fetch_add(1, std::memory_order_relaxed); }

    // Lets the buffers past the first `count` go, and those giveLate left; true when any went.
    bool keepAtMost(std::size_t count)
    {
        std::vector<std::string> freed;
        {
            std::lock_guard lock(m_mutex);
            freed.swap(m_left);
            if (m_texts.size() > count)
            {
                freed.insert(freed.end(),
                             std::make_move_iterator(m_texts.begin() + static_cast<std::ptrdiff_t>(count)),
                             std::make_move_iterator(m_texts.end()));
                m_texts.resize(count);
            }
        }
        return !freed.empty();
    }

    // Whether an idle channel holds no more than `count` buffers and none are still lent:
    // nothing is left to let go.
    bool settled(std::size_t count) const
    {
        std::lock_guard lock(m_mutex);
        return m_lent.load(std::memory_order_relaxed) == 0 && m_left.empty() && m_texts.size() <= count;
    }

    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::vector<std::string> m_left;
    std::atomic<std::size_t> m_lent {0};
};
} // namespace streamlog
