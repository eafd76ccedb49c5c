// The interface of the raw events switch: while enabled, every raw event text goes
// to the raw-events index; the remote setting turns it.
#pragma once
#include <string>
#include <string_view>

#include <base/json.hpp>

namespace raweventindexer
{
// Switch that sends, while enabled, every raw event text to the raw-events index.
class IRawEventIndexer
{
public:
    virtual ~IRawEventIndexer() = default;

    // Forwarded also when empty.
    virtual void index(const std::string& text) = 0;
    // Null and empty texts are dropped.
    virtual void index(const char* text) = 0;
    // Empty views are dropped.
    virtual void index(std::string_view text) = 0;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual bool isEnabled() const = 0;
    // Callback of the remote setting "index_raw_events"; throws std::invalid_argument for a non-boolean.
    virtual void applyIndexRawEventsSetting(const json::Json& value) = 0;
};
} // namespace raweventindexer
