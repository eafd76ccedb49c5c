#pragma once
#include <string>

#include <base/json.hpp>

namespace builder::builders
{
// The text of the event an outputs stage delivers, made once for all of its
// outputs. Each worker runs its own build of a policy, one event at a time, so
// the text is kept per thread, from the stage's first step to its last.
class EventText
{
public:
    // The stage starts delivering this event: its text is made at the first use.
    static void begin(const json::Json& event) noexcept;
    // The stage is done with it.
    static void end() noexcept;
    // The event's text: shared inside the stage that began with it, made afresh elsewhere.
    static const std::string& of(const json::Json& event);
};
} // namespace builder::builders
