// What a channel's writer calls on the channel that handed it out when it goes.
#pragma once

namespace streamlog
{
// The channel side of a writer: told once by each writer it handed out that the
// writer is gone, so that it can stop its worker after the last one.
class WriterRelease
{
public:
    virtual ~WriterRelease() = default;

    virtual void onWriterDestroyed() = 0;
};
} // namespace streamlog
