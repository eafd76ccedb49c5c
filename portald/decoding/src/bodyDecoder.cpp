// Decodes agents' zstd bodies for the authentication gateway and enrollment, each
// decoded byte charged to the server's in-flight budget and the caller's own count.
#include "portald/decoding/bodyDecoder.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "portald/decoding/zstdDecode.hpp"

namespace portald::decoding
{
namespace
{
using Reservation = http::InFlightBudget::Reservation;

// Owner of a decoded body: its bytes stay charged until the last holder of
// the payload lets go.
struct DecodedBody
{
    // Takes both by value and moves them in, so the decoded bytes are not copied and the charge
    // passes to this object.
    DecodedBody(std::string decoded, Reservation held)
        : bytes(std::move(decoded))
        , reservation(std::move(held))
    {
    }

    std::string bytes;
    Reservation reservation;
};
} // namespace

// A `maxDecodedBytes` of 0 means no cap on the decoded size.
BodyDecoder::BodyDecoder(http::IHttpServer& server, bool zstdEnabled, uint64_t maxDecodedBytes)
    : m_server(server)
    , m_zstdEnabled(zstdEnabled)
    , m_maxDecodedBytes(maxDecodedBytes)
{
}

// Replaces `payload` only on success; after an error it still holds the bytes it came with.
// zstdDecode asks for memory through the two lambdas below, which turn its requests into
// reservations.
auth::AuthError BodyDecoder::decode(ContentEncoding encoding, auth::Payload& payload, const DecodeCharge& charge) const
{
    // An identity body skips the cap, the caller's charge and the budget.
    if (encoding == ContentEncoding::identity)
    {
        return auth::AuthError::None;
    }
    if (encoding != ContentEncoding::zstd || !m_zstdEnabled)
    {
        return auth::AuthError::UnsupportedContentEncoding;
    }
    // Starts at zero bytes and grows with each approved step of output.
    auto body = m_server.tryReserveInFlightBytes(0);
    if (!body)
    {
        return auth::AuthError::BodyTooLarge;
    }

    uint64_t charged = 0;
    // Held apart from the body's reservation, so it can be released as soon as decoding ends.
    std::optional<Reservation> workspace;
    const std::function<bool(uint64_t)> reserveWorkspace = [&](uint64_t n)
    {
        workspace.reset();
        workspace = m_server.tryReserveInFlightBytes(n);
        return workspace.has_value();
    };
    const std::function<bool(uint64_t)> grow = [&](uint64_t n)
    {
        // Subtracting instead of adding keeps the check from overflowing. With a cap of 70000 and
        // 65536 already charged, 4464 more bytes pass and 4465 do not.
        if (m_maxDecodedBytes != 0 && (charged > m_maxDecodedBytes || n > m_maxDecodedBytes - charged))
        {
            return false;
        }
        if (charge.charge && !charge.charge(n))
        {
            return false;
        }
        if (n == 0)
        {
            return true;
        }
        const auto* budget = body->budget();
        if (budget != nullptr && budget->capacity() == 0)
        {
            // A disabled budget holds nothing, but the growth still counts
            // toward the cap.
            charged += n;
            return true;
        }
        if (body->tryGrow(n))
        {
            charged += n;
            return true;
        }
        // The caller was charged before the budget refused, so this increment is given back;
        // zstdDecode may then ask for a smaller one.
        if (charge.charge && charge.refund)
        {
            charge.refund(n);
        }
        return false;
    };

    auto result = common::zstdDecode(payload.view(), reserveWorkspace, grow);
    workspace.reset();

    if (const auto* failure = std::get_if<common::ZstdDecodeError>(&result))
    {
        body.reset();
        return *failure == common::ZstdDecodeError::LimitExceeded ? auth::AuthError::BodyTooLarge
                                                                   : auth::AuthError::MalformedContentEncoding;
    }

    auto decoded = std::make_shared<DecodedBody>(std::move(std::get<std::string>(result)), std::move(*body));
    decoded->reservation.markCounted();
    // The view is taken from the string in its final place, because a short string's bytes can
    // move with the object, and before `decoded` is emptied by the move below.
    payload.bytes = decoded->bytes;
    payload.owner = std::move(decoded);
    return auth::AuthError::None;
}

} // namespace portald::decoding
