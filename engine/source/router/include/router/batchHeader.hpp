// The agent metadata and text of one ingest batch, shared by its events with one count,
// handed out by the ingest side and given back by the router workers in runs.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace json
{
class Json;
} // namespace json

namespace router
{
// The agent metadata of one ingest batch, as each of its events holds it,
// and the batch's text, which its events view: it goes with the last of them.
// The batch keeps one count for all its events: the ingest side hands out
// references without changing it (Sharer), and a worker gives back the
// references of a run of events of one batch at once (RunRelease). Thousands
// of events a second of one batch, taken by many workers, would otherwise
// each move the same count between cores twice.
class BatchHeader
{
    // Here, not in the source: the workers read the document through it for every event.
    struct Batch
    {
        std::shared_ptr<json::Json> document;
        std::string text;
        // A line of its own: the workers that give references back would otherwise take from
        // every other worker the line each of them reads the document from, once an event.
        alignas(64) std::atomic<std::uint64_t> count;
    };

public:
    BatchHeader() noexcept = default;
    // A batch of its own, for an event posted alone.
    BatchHeader(std::shared_ptr<json::Json> document); // NOLINT(google-explicit-constructor)
    BatchHeader(const BatchHeader& other) noexcept;
    BatchHeader(BatchHeader&& other) noexcept
        : m_batch(other.m_batch)
    {
        other.m_batch = nullptr;
    }
    BatchHeader& operator=(const BatchHeader& other) noexcept;
    // Inline, as the destructor: every event is moved and destroyed a few times
    // on its way, almost always empty once moved from.
    BatchHeader& operator=(BatchHeader&& other) noexcept
    {
        if (this != &other)
        {
            if (m_batch != nullptr)
            {
                release(m_batch, 1);
            }
            m_batch = other.m_batch;
            other.m_batch = nullptr;
        }
        return *this;
    }
    ~BatchHeader()
    {
        if (m_batch != nullptr)
        {
            release(m_batch, 1);
        }
    }

    explicit operator bool() const noexcept { return get() != nullptr; }
    const json::Json& operator*() const noexcept { return *get(); }
    const json::Json* operator->() const noexcept { return get(); }
    // The document, or null when empty.
    const json::Json* get() const noexcept { return m_batch != nullptr ? m_batch->document.get() : nullptr; }
    // The shared document itself, for a holder that outlives the batch.
    const std::shared_ptr<json::Json>& document() const noexcept
    {
        return m_batch != nullptr ? m_batch->document : NO_DOCUMENT;
    }

    // Hands references to the events of one batch as they are read; the
    // batch's count changes once, when the sharer goes.
    class Sharer
    {
    public:
        explicit Sharer(std::shared_ptr<json::Json> document, std::string text = {});
        Sharer(const Sharer&) = delete;
        Sharer& operator=(const Sharer&) = delete;
        ~Sharer();

        BatchHeader share() noexcept
        {
            ++m_shared;
            return BatchHeader(m_batch);
        }
        // The batch's text, where it stays; the reader may rewrite what no
        // event shared so far views.
        std::string& text() noexcept;

    private:
        Batch* m_batch;
        std::uint64_t m_shared {0};
    };

    // Gives back the references of the events of a run, one count change
    // for each stretch of events of one batch.
    class RunRelease
    {
    public:
        RunRelease() noexcept = default;
        RunRelease(const RunRelease&) = delete;
        RunRelease& operator=(const RunRelease&) = delete;
        ~RunRelease() { flush(); }

        // Takes the reference out of the header, which is left empty.
        void add(BatchHeader& header) noexcept
        {
            if (header.m_batch == nullptr)
            {
                return;
            }
            if (header.m_batch != m_batch)
            {
                flush();
                m_batch = header.m_batch;
            }
            ++m_count;
            header.m_batch = nullptr;
        }
        void flush() noexcept;

    private:
        Batch* m_batch {nullptr};
        std::uint64_t m_count {0};
    };

private:
    explicit BatchHeader(Batch* batch) noexcept
        : m_batch(batch)
    {
    }

    static void release(Batch* batch, std::uint64_t count) noexcept;

    // What an empty header's document() answers.
    static const std::shared_ptr<json::Json> NO_DOCUMENT;

    Batch* m_batch {nullptr};
};
} // namespace router
