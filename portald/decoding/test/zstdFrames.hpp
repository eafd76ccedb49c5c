// zstd frames built at test time (with or without a declared size or checksum) for the
// decoding tests.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace portald::decoding::test
{

// Frames are made with the library at test time.
inline std::string compressFrame(std::string_view data, bool declareSize, bool checksum = false)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, declareSize ? 1 : 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    std::string frame(ZSTD_compressBound(data.size()), '\0');
    const auto size = ZSTD_compress2(context, frame.data(), frame.size(), data.data(), data.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size))
    {
        throw std::runtime_error(ZSTD_getErrorName(size));
    }
    frame.resize(size);
    return frame;
}

// Varied but reproducible bytes, so that output is not one repeated run.
inline std::string patternedBytes(std::size_t size)
{
    std::string data(size, '\0');
    uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < size; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = static_cast<char>('a' + (state % 16));
    }
    return data;
}

// Frame header only: no content size, the given window exponent byte.
inline std::string frameHeaderWithWindowByte(unsigned char windowDescriptor)
{
    return std::string {"\x28\xB5\x2F\xFD\x00", 5} + static_cast<char>(windowDescriptor);
}

inline uint64_t workspaceOf(std::string_view frame)
{
    ZSTD_frameHeader header {};
    ZSTD_getFrameHeader(&header, frame.data(), frame.size());
    return ZSTD_decodingBufferSize_min(header.windowSize, header.frameContentSize);
}

} // namespace portald::decoding::test
