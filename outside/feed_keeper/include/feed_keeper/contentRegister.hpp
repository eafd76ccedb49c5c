// ContentRegister, the feed offset the content updater stand-in last applied, shared inline.
#pragma once

#include <atomic>
#include <cstdint>

/// The offset of the vulnerability feed that the content updater last applied.
/// Readers in other libraries share one object through a pointer, so the whole
/// class lives in this header.
class ContentRegister
{
public:
    uint64_t getCurrentOffset() const { return m_offset.load(std::memory_order_acquire); }
    void setCurrentOffset(uint64_t offset) { m_offset.store(offset, std::memory_order_release); }

private:
    std::atomic<uint64_t> m_offset {0};
};
