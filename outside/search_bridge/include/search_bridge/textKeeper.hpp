// TextKeeper, what keeps a queued document's text in place when the queue does not copy it.
#pragma once
#include <cstdint>

namespace search_bridge
{
// Keeps a text the queue reads where it is: a document queued with it holds one of the
// keeper's holds and gives it back when it goes. A function and its object rather than a
// base class: keepers outside this library derive from nothing here.
struct TextKeeper
{
    void (*release)(void* keeper, uint32_t holds) noexcept {nullptr};
    void* keeper {nullptr};

    explicit operator bool() const { return release != nullptr; }
    void giveBack(uint32_t holds) const noexcept { release(keeper, holds); }
};
} // namespace search_bridge
