// SizeHeaderProtocol, the framing of Socket, SocketServer and SocketClient.
#pragma once

#include <cstdint>
#include <cstring>

// A frame is a 4-byte length in host byte order followed by that many payload bytes.
struct SizeHeaderProtocol
{
    static constexpr uint32_t HEADER_SIZE = sizeof(uint32_t);
    static constexpr uint32_t MAX_FRAME_SIZE = 16 * 1024 * 1024;

    static void writeHeader(uint32_t size, char* out) { std::memcpy(out, &size, HEADER_SIZE); }

    static uint32_t readHeader(const char* in)
    {
        uint32_t size = 0;
        std::memcpy(&size, in, HEADER_SIZE);
        return size;
    }
};
