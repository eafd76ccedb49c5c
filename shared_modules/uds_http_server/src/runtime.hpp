// Runtime, the I/O context the server, its sessions and responders share.
#pragma once

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

namespace kelto::uds_http
{

/// Shared by the server, its sessions and responders, so that late answers find it alive.
struct Runtime
{
    asio::io_context io;
};

using Strand = asio::strand<asio::io_context::executor_type>;
using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

} // namespace kelto::uds_http
