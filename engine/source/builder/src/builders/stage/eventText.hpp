// The shared text of the event an outputs stage delivers, for the file and indexer outputs.
#pragma once
#include <string>
#include <string_view>

#include <base/json.hpp>

namespace builder::builders
{
// The text of the event an outputs stage delivers, made once for all of its
// outputs. The workers share a build of a policy, each running one event at a time, so
// the text is kept per thread, from the stage's first step to its last.
class EventText
{
public:
    // The stage starts delivering this event: its text is made at the first use.
    static void begin(const json::Json& event) noexcept;
    // The stage is done with it.
    static void end() noexcept;
    // The event's text: shared inside the stage that began with it, made afresh elsewhere.
    static std::string_view of(const json::Json& event);
    // Appends the event's text to `out`. Made there first, it is not copied for
    // this output, and the stage's later outputs read it there: what `out` holds
    // up to it then stays in place until the stage ends.
    static void appendTo(const json::Json& event, std::string& out);

    // Where the stage made the event's text in an output's buffer (appendTo), which its later
    // outputs may read in place: `length` bytes from `start` of `buffer`.
    struct Placed
    {
        const std::string* buffer;
        std::size_t start;
        std::size_t length;
    };
    // The place of the event's text when the stage made it so; null when it made it elsewhere
    // or not yet.
    static const Placed* placed(const json::Json& event) noexcept;
};
} // namespace builder::builders
