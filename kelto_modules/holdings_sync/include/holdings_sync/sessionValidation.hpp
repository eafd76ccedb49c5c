// validateFullSession, the checks of an agent's "/stateful" body before it is admitted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <holdings_sync/validatedSession.hpp>

namespace invsync::sync
{

/// A refused session: the status (400 or 403) and the reason the agent gets.
struct ValidationFailure
{
    int status {400};
    std::string reason;
};

/// Verifies a "/stateful" body against the authenticated agent id and the
/// configured cluster name. Pure: no log, no state, no throw for bad input.
std::variant<ValidatedSession, ValidationFailure>
validateFullSession(std::span<const uint8_t> body, std::string_view agentId, std::string_view clusterName);

} // namespace invsync::sync
