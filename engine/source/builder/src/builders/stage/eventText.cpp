// The per-thread event text the outputs stage makes once and its outputs share.
#include "builders/stage/eventText.hpp"

namespace builder::builders
{
namespace
{
// A thread keeps no more of a large event's text between events.
constexpr std::size_t KEPT_CAPACITY = 64 * 1024;

struct Shared
{
    const json::Json* event {nullptr};
    // Where the stage's text was made: `text`, or an output's buffer.
    const std::string* in {nullptr};
    std::size_t start {0};
    std::size_t length {0};
    std::string text;
    std::string unshared;

    std::string_view made() const { return {in->data() + start, length}; }
};

thread_local Shared t_shared;
} // namespace

void EventText::begin(const json::Json& event) noexcept
{
    t_shared.event = &event;
    t_shared.in = nullptr;
}

void EventText::end() noexcept
{
    t_shared.event = nullptr;
    t_shared.in = nullptr;
    for (auto* text : {&t_shared.text, &t_shared.unshared})
    {
        if (text->capacity() > KEPT_CAPACITY)
        {
            std::string().swap(*text);
        }
    }
}

std::string_view EventText::of(const json::Json& event)
{
    if (t_shared.event != &event)
    {
        t_shared.unshared.clear();
        event.appendStr(t_shared.unshared);
        return t_shared.unshared;
    }
    if (t_shared.in == nullptr)
    {
        // Written straight into the memory of the previous events' text: no allocation.
        t_shared.text.clear();
        event.appendStr(t_shared.text);
        t_shared.in = &t_shared.text;
        t_shared.start = 0;
        t_shared.length = t_shared.text.size();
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
    if (t_shared.in != nullptr)
    {
        out.append(t_shared.made());
        return;
    }
    const auto start = out.size();
    event.appendStr(out);
    t_shared.in = &out;
    t_shared.start = start;
    t_shared.length = out.size() - start;
}
} // namespace builder::builders
