// AuthGateway of authGateway.cpp, used by the facade's route installers.
#pragma once
// The front of every authenticated agent route; the facade's route installers
// register /stateless, /stateful, /control, /download and the others through it.

#include <functional>
#include <memory>
#include <string>

#include <portald/decoding/authenticatedRequest.hpp>
#include <portald/decoding/iBodyDecoder.hpp>
#include <portald/endpoints/agentRequestLimiter.hpp>
#include <portald/http_server/iHttpServer.hpp>
#include <portald/auth/agentKeystore.hpp>
#include <portald/auth/authConfig.hpp>
#include <portald/auth/authMiddleware.hpp>

namespace portald::endpoints
{

using AuthenticatedHandler =
    std::function<void(std::shared_ptr<const auth::AuthenticatedRequest>, std::shared_ptr<http::IHttpResponder>)>;

/// Registers the agent routes that need an authenticated agent: headers,
/// bearer token, raw body cap, the agent's share and body decoding come
/// first, and every refusal is answered by errorResponseFor.
class AuthGateway
{
public:
    /// The limiter may be empty: no per-agent admission then.
    AuthGateway(auth::AuthConfig config,
                std::shared_ptr<auth::IAgentKeystore> keystore,
                std::shared_ptr<const decoding::IBodyDecoder> decoder,
                std::shared_ptr<AgentRequestLimiter> limiter);

    /// An empty decoder uses the gateway's. Throws what addRoute throws.
    void addAuthenticatedRoute(http::IHttpServer& server,
                               http::Method method,
                               const std::string& path,
                               AuthenticatedHandler handler,
                               http::ResponseMode mode,
                               std::shared_ptr<const decoding::IBodyDecoder> decoder = nullptr) const;

private:
    const std::shared_ptr<auth::AuthMiddleware> m_middleware;
    const std::shared_ptr<const decoding::IBodyDecoder> m_decoder;
    const std::shared_ptr<AgentRequestLimiter> m_limiter;
};

} // namespace portald::endpoints
