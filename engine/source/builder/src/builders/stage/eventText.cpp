#include "builders/stage/eventText.hpp"

namespace builder::builders
{
namespace
{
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
}

const std::string& EventText::of(const json::Json& event)
{
    if (t_shared.event != &event)
    {
        t_shared.unshared = event.str();
        return t_shared.unshared;
    }
    if (!t_shared.made)
    {
        t_shared.text = event.str();
        t_shared.made = true;
    }
    return t_shared.text;
}
} // namespace builder::builders
