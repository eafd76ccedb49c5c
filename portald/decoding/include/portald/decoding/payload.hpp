// Payload, the body type of the HTTP server, the auth gateway, handlers and downstream client.
#pragma once
// A request body shared without copies from the HTTP server through the gateway
// and handlers to the downstream client.

#include <memory>
#include <string_view>

namespace portald::auth
{

/// A request body: `bytes` views memory that `owner` keeps alive, so the body
/// travels from the server to the handler and downstream without a copy.
struct Payload
{
    std::shared_ptr<const void> owner;
    std::string_view bytes;

    /// Empty without an owner, whatever `bytes` says.
    std::string_view view() const { return owner ? bytes : std::string_view {}; }
};

} // namespace portald::auth
