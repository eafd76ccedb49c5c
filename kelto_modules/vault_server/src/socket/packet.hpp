/*
 * Keeps its own copy of bytes still to be sent plus a send position, so that a partial send can
 * resume where it stopped.
 */
#ifndef VAULT_SERVER_PACKET_HPP
#define VAULT_SERVER_PACKET_HPP

#include <cstdint>
#include <cstring>
#include <memory>

// One queued segment of a frame that the socket could not take yet.
class Packet
{
public:
    Packet(const char* data, uint32_t size)
        : m_data(std::make_unique<char[]>(size + 1))
        , m_size(size)
        , m_offset(0)
    {
        std::memcpy(m_data.get(), data, size);
    }
    virtual ~Packet() = default;
    Packet(Packet&&) noexcept = default;
    Packet& operator=(Packet&&) noexcept = default;

    const char* remaining() const { return m_data.get() + m_offset; }
    uint32_t remainingSize() const { return m_size - m_offset; }
    // Requires sent <= remainingSize(), as the unsigned difference would wrap. Of 10 bytes,
    // advance(4) leaves 6.
    void advance(uint32_t sent) { m_offset += sent; }

private:
    std::unique_ptr<char[]> m_data;
    uint32_t m_size;
    uint32_t m_offset;
};

#endif
