// SharedLines: a written buffer kept for its readers' holds, then filled again.
#include <streamlog/sharedLines.hpp>

#include "spareTexts.hpp"

namespace streamlog
{
SharedLines::SharedLines(std::shared_ptr<SpareTexts> spares) noexcept
    : m_spares(std::move(spares))
{
    if (m_spares)
    {
        m_spares->lend();
    }
}

void SharedLines::release(void* lines, uint32_t holds) noexcept
{
    static_cast<SharedLines*>(lines)->giveBack(holds);
}

void SharedLines::channelDone(std::string&& text) noexcept
{
    // Moved before the channel's hold goes: the last holder finds it here.
    m_text = std::move(text);
    giveBack(1);
}

void SharedLines::giveBack(uint32_t holds) noexcept
{
    if (m_holds.fetch_sub(holds, std::memory_order_acq_rel) != holds)
    {
        return;
    }
    if (m_spares)
    {
        m_spares->giveLate(std::move(m_text));
    }
    delete this;
}
} // namespace streamlog
