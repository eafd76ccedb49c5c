// Validates IP field values as IPv4 or IPv6 address texts.
#include <arpa/inet.h>

#include <schemf/validators.hpp>

namespace schemf::validators
{
ValueValidator getIpValidator()
{
    return [](const json::Json& value) -> std::optional<base::Error>
    {
        const auto text = value.getString();
        if (!text)
        {
            return base::Error {"Value is not a string"};
        }
        // inet_pton reads a C string: an inner NUL would hide what follows it.
        if (text->find('\0') == std::string::npos)
        {
            unsigned char address[sizeof(struct in6_addr)];
            if (inet_pton(AF_INET, text->c_str(), address) == 1 || inet_pton(AF_INET6, text->c_str(), address) == 1)
            {
                return std::nullopt;
            }
        }
        return base::Error {"Invalid IP"};
    };
}
} // namespace schemf::validators
