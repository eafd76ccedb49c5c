// IBodyDecoder and DecodeCharge: BodyDecoder implements them, the gateway and enrollment call.
#pragma once
// The body decoder's interface and the caller's charge hooks, so the gateway and
// enrollment can count decoded bytes per agent.

#include <cstdint>
#include <functional>

#include "portald/decoding/contentEncoding.hpp"
#include "portald/decoding/payload.hpp"
#include "portald/auth/authError.hpp"

namespace portald::decoding
{

/// The caller's own accounting of decoded bytes; either member may be empty.
struct DecodeCharge
{
    /// Asked before each growth of the decoded body; false refuses it.
    std::function<bool(uint64_t bytes)> charge;
    /// Gives back a growth that `charge` accepted but the in-flight budget refused.
    std::function<void(uint64_t bytes)> refund;
};

class IBodyDecoder
{
public:
    virtual ~IBodyDecoder() = default;

    /// None: the payload is ready (decoded in place for zstd). Otherwise
    /// BodyTooLarge, UnsupportedContentEncoding or MalformedContentEncoding,
    /// and the payload is left as it was.
    virtual auth::AuthError decode(ContentEncoding encoding, auth::Payload& payload, const DecodeCharge& charge) const
        = 0;
};

} // namespace portald::decoding
