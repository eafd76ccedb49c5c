// The interface of the raw event dumper, for the engine's input path and its API handlers.
#pragma once
#include <string>
#include <string_view>

namespace dumper
{
// Copies the raw text reaching the engine into the "event-dumps" channel while active.
class IDumper
{
public:
    virtual ~IDumper() = default;

    // Writes also an empty text.
    virtual void dump(const std::string& text) = 0;
    // A null or empty text is ignored.
    virtual void dump(const char* text) = 0;
    // An empty view is ignored.
    virtual void dump(std::string_view text) = 0;

    // std::runtime_error when the log manager is gone or the channel cannot be made.
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual bool isActive() const = 0;
};
} // namespace dumper
