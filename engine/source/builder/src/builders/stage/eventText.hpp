// The shared text of the event an outputs stage delivers, for the file and indexer outputs.
#pragma once
#include <streamlog/writerEvent.hpp>

#include <base/json.hpp>

namespace builder::builders
{
// The text of the event an outputs stage delivers, made once for all of its
// outputs and held once: the file output lends its line to the stage's later
// outputs, which keep it without a copy. The workers share a build of a policy,
// each running one event at a time, so the text is kept per thread, from the
// stage's first step to its last.
class EventText
{
public:
    // The stage starts delivering this event: its text is made at the first use.
    static void begin(const json::Json& event) noexcept;
    // The stage is done with it.
    static void end() noexcept;
    // Writes the event's line with `writer`, made straight where it goes and lent
    // from there to the stage's later outputs; false when the writer refused it.
    static bool writeTo(const json::Json& event, streamlog::WriterEvent& writer);
    // The event's text and what holds it: shared inside the stage that began
    // with it, made afresh elsewhere.
    static streamlog::SharedLine shared(const json::Json& event);
};
} // namespace builder::builders
