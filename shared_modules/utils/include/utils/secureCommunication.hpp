// SecureCommunication: the certificates, key and CA a request's TLS side uses.
#pragma once

#include <map>
#include <string>

enum class AuthenticationParameter : int
{
    CLIENT_CERTIFICATE = 0,
    CLIENT_KEY = 1,
    CA_CERTIFICATE = 2,
    BASIC_AUTH_CREDENTIALS = 3
};

// TLS material and credentials of one request; empty means none.
class SecureCommunication
{
public:
    SecureCommunication& setParameter(AuthenticationParameter parameter, std::string value)
    {
        m_parameters[parameter] = std::move(value);
        return *this;
    }

    std::string getParameter(AuthenticationParameter parameter) const
    {
        const auto it = m_parameters.find(parameter);
        return it == m_parameters.end() ? std::string {} : it->second;
    }

private:
    std::map<AuthenticationParameter, std::string> m_parameters;
};
