#pragma once
#include <string>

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
};
} // namespace streamlog
