// The handle through which one component writes lines to a channel: waiting, non-waiting,
// gathered writes handed over in buffers, and gathered lines lent to other outputs.
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace streamlog
{
// A line where a writer keeps it, lent to others: the bytes of `text` stay as
// they are, in place, as long as `holder` is held, written or not.
struct SharedLine
{
    std::string_view text;
    std::shared_ptr<const void> holder;
};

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

    // The same, and `shared` lends the line where it went, so that another
    // output reads it there instead of keeping a copy. False, `shared` left
    // empty, when the line was not taken.
    virtual bool appendShared(std::string_view line, SharedLine& shared)
    {
        auto text = std::make_shared<const std::string>(line);
        if (!append(line))
        {
            return false;
        }
        shared = {*text, std::move(text)};
        return true;
    }
};

// Hands every buffer that writers gathered on the calling thread to its channel.
// A thread that appends calls it when its run of work ends.
void handOverGatheredLines();
} // namespace streamlog
