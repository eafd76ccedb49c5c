// BodyDecoder of bodyDecoder.cpp, built by httpStack.cpp.
#pragma once
// The body decoder the facade builds per start for the authenticated routes and
// for enrollment.

#include <cstdint>

#include "portald/decoding/iBodyDecoder.hpp"
#include "portald/http_server/iHttpServer.hpp"

namespace portald::decoding
{

/// Decodes zstd bodies with their bytes charged to the server's in-flight
/// budget for as long as the decoded body lives. Immutable, so one instance
/// serves every worker thread at once.
class BodyDecoder final : public IBodyDecoder
{
public:
    /// maxDecodedBytes 0: no cap of its own.
    BodyDecoder(http::IHttpServer& server, bool zstdEnabled, uint64_t maxDecodedBytes);

    auth::AuthError decode(ContentEncoding encoding, auth::Payload& payload, const DecodeCharge& charge) const override;

private:
    http::IHttpServer& m_server;
    const bool m_zstdEnabled;
    const uint64_t m_maxDecodedBytes;
};

} // namespace portald::decoding
