// Single-frame zstd decoding under a caller's memory charges: a bounded window and
// output grown only as far as each charge is approved.
#include "portald/decoding/zstdDecode.hpp"

#include <algorithm>
#include <memory>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace portald::common
{
namespace
{
// The decoder's memory follows the frame's window, which the sender picks; 8 MiB caps it.
constexpr unsigned long long kMaxWindowBytes = 8388608;
constexpr int kMaxWindowLog = 23;
constexpr std::size_t kChunkBytes = 65536;
constexpr uint64_t kNoMoreDoubling = uint64_t {1} << 63;

struct StreamDeleter
{
    void operator()(ZSTD_DStream* stream) const noexcept { ZSTD_freeDStream(stream); }
};

// Approved output bytes; the output's capacity follows each approval.
class OutputReservation
{
public:
    OutputReservation(std::string& output, const std::function<bool(uint64_t)>& chargeOutputGrowth)
        : m_output(output)
        , m_charge(chargeOutputGrowth)
    {
    }

    bool chargeTo(uint64_t target)
    {
        if (m_reserved >= target)
        {
            return true;
        }
        if (!m_charge(target - m_reserved))
        {
            return false;
        }
        m_reserved = target;
        m_output.reserve(target);
        return true;
    }

    // Doubling from 64 KiB keeps the number of charges logarithmic; the exact
    // need is the fallback when the doubled step is refused.
    bool cover(uint64_t need)
    {
        if (need <= m_reserved)
        {
            return true;
        }
        uint64_t target = std::max<uint64_t>(m_reserved, kChunkBytes);
        while (target < need)
        {
            if (target >= kNoMoreDoubling)
            {
                target = need;
                break;
            }
            target *= 2;
        }
        if (chargeTo(target))
        {
            return true;
        }
        return target != need && chargeTo(need);
    }

private:
    std::string& m_output;
    const std::function<bool(uint64_t)>& m_charge;
    uint64_t m_reserved {0};
};
} // namespace

ZstdDecodeResult zstdDecode(std::string_view input,
                            const std::function<bool(uint64_t)>& chargeWorkspace,
                            const std::function<bool(uint64_t)>& chargeOutputGrowth)
{
    if (input.empty())
    {
        return ZstdDecodeError::Malformed;
    }
    ZSTD_frameHeader header {};
    const auto headerResult = ZSTD_getFrameHeader(&header, input.data(), input.size());
    if (ZSTD_isError(headerResult) || headerResult != 0 || header.frameType == ZSTD_skippableFrame)
    {
        return ZstdDecodeError::Malformed;
    }
    if (header.windowSize > kMaxWindowBytes)
    {
        return ZstdDecodeError::LimitExceeded;
    }
    const auto workspace = ZSTD_decodingBufferSize_min(header.windowSize, header.frameContentSize);
    if (ZSTD_isError(workspace))
    {
        return ZstdDecodeError::LimitExceeded;
    }
    if (!chargeWorkspace(workspace))
    {
        return ZstdDecodeError::LimitExceeded;
    }

    std::unique_ptr<ZSTD_DStream, StreamDeleter> stream(ZSTD_createDStream());
    if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get()))
        || ZSTD_isError(ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, kMaxWindowLog)))
    {
        return ZstdDecodeError::Malformed;
    }

    std::string output;
    OutputReservation reservation(output, chargeOutputGrowth);
    if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && !reservation.chargeTo(header.frameContentSize))
    {
        return ZstdDecodeError::LimitExceeded;
    }

    char chunk[kChunkBytes];
    ZSTD_inBuffer in {input.data(), input.size(), 0};
    std::size_t remaining = 1;
    bool chunkFilled = false;
    // A call that fills the chunk may leave decoded bytes inside the decoder
    // even once every input byte is read, so the loop goes on while it does.
    do
    {
        ZSTD_outBuffer out {chunk, kChunkBytes, 0};
        remaining = ZSTD_decompressStream(stream.get(), &out, &in);
        if (ZSTD_isError(remaining))
        {
            return ZstdDecodeError::Malformed;
        }
        if (remaining == 0 && in.pos < in.size)
        {
            return ZstdDecodeError::Malformed;
        }
        if (out.pos != 0)
        {
            if (!reservation.cover(uint64_t {output.size()} + out.pos))
            {
                return ZstdDecodeError::LimitExceeded;
            }
            output.append(chunk, out.pos);
        }
        chunkFilled = out.pos == kChunkBytes;
    } while (in.pos < in.size || (remaining != 0 && chunkFilled));

    if (remaining != 0)
    {
        return ZstdDecodeError::Malformed;
    }
    return ZstdDecodeResult {std::move(output)};
}

} // namespace portald::common
