#pragma once
#include <string>

namespace streamlog
{
// Handle through which one component writes lines to one channel.
class WriterEvent
{
public:
    virtual ~WriterEvent() = default;

    // True when the message was queued; never waits.
    virtual bool operator()(std::string&& message) = 0;
};
} // namespace streamlog
