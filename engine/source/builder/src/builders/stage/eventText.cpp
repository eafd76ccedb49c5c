// The per-thread event text the outputs stage makes once and its outputs share.
#include "builders/stage/eventText.hpp"

namespace builder::builders
{
namespace
{
// A thread keeps no more of a large event's text between events.
constexpr std::size_t KEPT_CAPACITY = 64 * 1024;

// Where the stage's text is. Destroyed trivially, so that reading it costs no
// call to set the thread's copy up, as the texts below do.
struct Shared
{
    const json::Json* event {nullptr};
    // Where the stage's text was made: `t_texts.text`, or an output's buffer.
    EventText::Placed at {nullptr, 0, 0};
    // It was made in an output's buffer.
    bool inOutput {false};
    // A text below outgrew what a thread keeps.
    bool large {false};

    std::string_view made() const { return {at.buffer->data() + at.start, at.length}; }
};

// The texts made here, in memory kept from event to event.
struct Texts
{
    std::string text;
    std::string unshared;
};

thread_local constinit Shared t_shared;
thread_local Texts t_texts;

// The text made in `text`, noting when it outgrew what the thread keeps.
std::string& madeIn(std::string& text, const json::Json& event)
{
    text.clear();
    event.appendStr(text);
    t_shared.large = t_shared.large || text.capacity() > KEPT_CAPACITY;
    return text;
}
} // namespace

void EventText::begin(const json::Json& event) noexcept
{
    t_shared.event = &event;
    t_shared.at.buffer = nullptr;
    t_shared.inOutput = false;
}

void EventText::end() noexcept
{
    t_shared.event = nullptr;
    t_shared.at.buffer = nullptr;
    t_shared.inOutput = false;
    if (t_shared.large)
    {
        t_shared.large = false;
        for (auto* text : {&t_texts.text, &t_texts.unshared})
        {
            if (text->capacity() > KEPT_CAPACITY)
            {
                std::string().swap(*text);
            }
        }
    }
}

std::string_view EventText::of(const json::Json& event)
{
    if (t_shared.event != &event)
    {
        return madeIn(t_texts.unshared, event);
    }
    if (t_shared.at.buffer == nullptr)
    {
        // Written straight into the memory of the previous events' text: no allocation.
        const auto& text = madeIn(t_texts.text, event);
        t_shared.at = {&text, 0, text.size()};
    }
    return t_shared.made();
}

void EventText::appendTo(const json::Json& event, std::string& out)
{
    if (t_shared.event != &event)
    {
        event.appendStr(out);
        return;
    }
    if (t_shared.at.buffer != nullptr)
    {
        out.append(t_shared.made());
        return;
    }
    const auto start = out.size();
    event.appendStr(out);
    t_shared.at = {&out, start, out.size() - start};
    t_shared.inOutput = true;
}

const EventText::Placed* EventText::placed(const json::Json& event) noexcept
{
    return t_shared.event == &event && t_shared.inOutput ? &t_shared.at : nullptr;
}
} // namespace builder::builders
