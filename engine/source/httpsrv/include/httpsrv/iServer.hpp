// The base that ties a server implementation to its family, for the servers' owners.
#pragma once

namespace httpsrv
{
// Ties a server implementation to its family; owners hold the implementation.
template<typename Impl>
class IServer
{
public:
    virtual ~IServer() = default;
};
} // namespace httpsrv
