// The per-thread event text the outputs stage makes once and its outputs share.
#include "builders/stage/eventText.hpp"

#include <memory>
#include <string>
#include <utility>

namespace builder::builders
{
namespace
{
struct Shared
{
    const json::Json* event {nullptr};
    // Empty until an output has made it.
    streamlog::SharedLine line;
};

thread_local Shared t_shared;

bool inStage(const json::Json& event)
{
    return t_shared.event == &event;
}
} // namespace

void EventText::begin(const json::Json& event) noexcept
{
    t_shared.event = &event;
    t_shared.line = {};
}

void EventText::end() noexcept
{
    t_shared = {};
}

bool EventText::writeTo(const json::Json& event, streamlog::WriterEvent& writer)
{
    if (inStage(event) && t_shared.line.holder)
    {
        return writer.append(t_shared.line.text);
    }
    bool written = false;
    event.lendStr(
        [&](std::string_view text)
        {
            streamlog::SharedLine line;
            written = writer.appendShared(text, line);
            if (written && inStage(event))
            {
                t_shared.line = std::move(line);
            }
        });
    return written;
}

streamlog::SharedLine EventText::shared(const json::Json& event)
{
    if (inStage(event) && t_shared.line.holder)
    {
        return t_shared.line;
    }
    auto text = std::make_shared<std::string>();
    event.appendStr(*text);
    streamlog::SharedLine line {*text, std::move(text)};
    if (inStage(event))
    {
        t_shared.line = line;
    }
    return line;
}
} // namespace builder::builders
