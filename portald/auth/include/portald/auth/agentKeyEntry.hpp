// AgentKeyEntry, what client.keys holds of one agent for the module: its key and address rule.
#pragma once

#include <jwt_profile/secureBytes.hpp>
#include <portald/auth/addressRule.hpp>

namespace portald::auth
{

struct AgentKeyEntry
{
    jwt_profile::v1::SecureBytes key; ///< 32 bytes, empty when the file's key is unusable
    AddressRule rule;
};

} // namespace portald::auth
