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
    bool made {false};
    std::string text;
    std::string unshared;
};

thread_local Shared t_shared;
} // namespace

void EventText::begin(const json::Json& event) noexcept
{
    t_shared.event = &event;
    t_shared.made = false;
}

void EventText::end() noexcept
{
    t_shared.event = nullptr;
    for (auto* text : {&t_shared.text, &t_shared.unshared})
    {
        if (text->capacity() > KEPT_CAPACITY)
        {
            std::string().swap(*text);
        }
    }
}

const std::string& EventText::of(const json::Json& event)
{
    if (t_shared.event != &event)
    {
        t_shared.unshared.clear();
        event.appendStr(t_shared.unshared);
        return t_shared.unshared;
    }
    if (!t_shared.made)
    {
        // Written straight into the memory of the previous events' text: no allocation.
        t_shared.text.clear();
        event.appendStr(t_shared.text);
        t_shared.made = true;
    }
    return t_shared.text;
}
} // namespace builder::builders
