// Packet, a frame segment Socket keeps queued until the peer takes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

// One queued segment of a frame that the socket could not take yet.
class Packet
{
public:
    // alreadySent: bytes of this run the peer has had (a frame's head that went out).
    Packet(const char* data, uint32_t size, uint32_t alreadySent = 0)
        : m_data(std::make_unique<char[]>(size + 1))
        , m_size(size)
        , m_offset(alreadySent)
    {
        std::memcpy(m_data.get(), data, size);
    }
    virtual ~Packet() = default;
    Packet(Packet&&) noexcept = default;
    Packet& operator=(Packet&&) noexcept = default;

    const char* remaining() const { return m_data.get() + m_offset; }
    uint32_t remainingSize() const { return m_size - m_offset; }
    void advance(uint32_t sent) { m_offset += sent; }
    // Part of it went out: the rest only makes sense on that same connection.
    bool started() const { return m_offset > 0; }

private:
    std::unique_ptr<char[]> m_data;
    uint32_t m_size;
    uint32_t m_offset;
};
