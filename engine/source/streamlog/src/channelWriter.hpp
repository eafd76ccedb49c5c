// The writer a channel hands out, which keeps its queue alive after the channel is gone.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <base/fastqueue/iqueue.hpp>
#include <streamlog/rotationConfig.hpp>
#include <streamlog/writerEvent.hpp>

#include "lineBatch.hpp"
#include "lostMessages.hpp"
#include "queueRoom.hpp"
#include "spareTexts.hpp"
#include "writerRelease.hpp"

namespace streamlog
{
// Keeps the queue and state word alive by itself, so it stays safe after its channel is gone.
// Every worker reads its first line for each event: aligned, it shares no line with its
// counts, which the workers write at each hand-over.
class alignas(64) ChannelWriter final
    : public WriterEvent
    , public std::enable_shared_from_this<ChannelWriter>
{
public:
    // `failing` is set while the channel's writes fail; `spares` (may be
    // empty) holds the buffers its worker has written, to gather lines in again.
    ChannelWriter(std::shared_ptr<fastqueue::IQueue<LineBatch>> queue,
                  std::shared_ptr<std::atomic<ChannelState>> channelState,
                  std::weak_ptr<WriterRelease> channel,
                  std::shared_ptr<QueueRoom> room,
                  std::shared_ptr<LostMessages> lost,
                  std::shared_ptr<const std::atomic<bool>> failing,
                  std::shared_ptr<SpareTexts> spares = nullptr);
    // Hands over what the threads gathered first.
    ~ChannelWriter() override;

    bool operator()(std::string&& message) override;
    bool tryWrite(std::string&& message) override;
    bool append(std::string_view line) override;
    bool appendWritten(const std::function<void(std::string&)>& write) override;

    // The lines one thread gathers for this writer between its hand-overs.
    struct Gathered;
    // Gives them to the channel; the thread gathers in the buffer again.
    void handOver(Gathered& gathered);
    // The same, from a thread that ends: another thread may gather in it.
    void giveBack(Gathered& gathered);

private:
    bool refused(uint64_t lines, const char* reason) const;
    // Adds a line of about `bytes` to the calling thread's buffer.
    template<typename Add>
    void gather(std::size_t bytes, const Add& add);
    // The calling thread's buffer, taken on its first line and kept while the thread lives.
    Gathered& gatheredHere();
    // Hands the buffer to the readers of its lines first.
    void share(Gathered& gathered);

    std::shared_ptr<fastqueue::IQueue<LineBatch>> m_queue;
    std::shared_ptr<std::atomic<ChannelState>> m_channelState;
    std::weak_ptr<WriterRelease> m_channel;
    std::shared_ptr<QueueRoom> m_room;
    std::shared_ptr<LostMessages> m_lost;
    std::shared_ptr<const std::atomic<bool>> m_failing;
    std::shared_ptr<SpareTexts> m_spares;
    // Names the writer in the threads' entries, which none made after it shares.
    const uint64_t m_id;

    // One per thread that gathers, kept by it while it lives: a worker's lines
    // are gathered without a lock, whichever writers share its build. Those of
    // threads that ended are free for the next, on a line of their own.
    alignas(64) std::mutex m_buffersMutex;
    std::vector<std::unique_ptr<Gathered>> m_buffers;
    std::vector<Gathered*> m_free;
};
} // namespace streamlog
