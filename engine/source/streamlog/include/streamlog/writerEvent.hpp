// The handle through which one component writes lines to a channel: waiting, non-waiting
// and gathered writes handed over in buffers.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace streamlog
{
// Handle through which one component writes lines to one channel.
class WriterEvent
{
public:
    virtual ~WriterEvent() = default;

    // True when the message was queued. Waits for room while the channel's
    // queue is full, so that what its writers hand over is kept; false when
    // the channel stopped or failed.
    virtual bool operator()(std::string&& message) = 0;

    // The same without waiting: false at once when the queue is full.
    virtual bool tryWrite(std::string&& message) = 0;

    // Adds the line to the calling thread's buffer of this writer (threads that
    // share a writer gather apart), which goes to the channel as a whole when the
    // thread hands its lines over (handOverGatheredLines), when it has grown
    // large, or when the writer goes. A full channel whose file
    // cannot be written keeps no more: what it cannot take is counted as lost and
    // nobody waits for it. False when the line was not taken.
    virtual bool append(std::string_view line) { return (*this)(std::string(line)); }

    // The same for a line that `write` adds, without its '\n', at the end of the
    // buffer it is given, so that the line is made where it goes to the file.
    // It stays there, in place, until the calling thread appends to this
    // writer again or hands its lines over. False, without a call of `write`,
    // when the line is not taken.
    virtual bool appendWritten(const std::function<void(std::string&)>& write) = 0;
};

// Hands every buffer that writers gathered on the calling thread to its channel.
// A thread that appends calls it when its run of work ends.
void handOverGatheredLines();
} // namespace streamlog
