// AddressRule of addressRule.cpp, used by the keystore and the auth middleware's tests.
#pragma once
// The source-address rule of a client.keys entry, checked by the keystore at
// each lookup.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace portald::auth
{

/// The source an agent may connect from, as its key-file line states it:
/// any address, an IPv4 or an IPv6 network; a leading "!" excludes it instead.
class AddressRule
{
public:
    struct Any
    {
    };
    struct Ipv4Network
    {
        std::uint32_t network; ///< host byte order, masked
        std::uint32_t mask;
    };
    struct Ipv6Network
    {
        std::array<std::uint8_t, 16> network; ///< masked
        std::array<std::uint8_t, 16> mask;
    };

    /// "any", an address, address/prefix or IPv4 address/dotted mask, each
    /// optionally after one "!"; none when the text is no rule.
    static std::optional<AddressRule> parse(std::string_view text);

    /// Whether a peer reported as this plain address text is admitted: inside
    /// the network, or for an excluding rule a readable address outside it.
    bool matches(std::string_view peerAddress) const;

    bool negated() const { return m_negated; }
    const std::variant<Any, Ipv4Network, Ipv6Network>& range() const { return m_range; }

private:
    std::variant<Any, Ipv4Network, Ipv6Network> m_range {Any {}};
    bool m_negated {false};
};

} // namespace portald::auth
