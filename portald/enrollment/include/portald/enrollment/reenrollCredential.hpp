// ReenrollCredential, passed from EnrollmentAuthenticator to EnrolldClient.
#pragma once
// The re-enrollment credential, carried from the authenticator to the
// enrollment daemon client, which judges it again against the agent's secret.

#include <string>

namespace portald::enrollment
{

/// A re-enrollment token passed on: the enrollment daemon checks it against the
/// agent's re-enrollment secret.
struct ReenrollCredential
{
    std::string kid;    ///< the agent id of the token header
    std::string bearer; ///< the whole token as the agent sent it
    bool verified {false}; ///< signed with the agent's key as the daemon handed it out
};

} // namespace portald::enrollment
