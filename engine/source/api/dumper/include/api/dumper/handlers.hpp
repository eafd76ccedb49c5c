// The event dumper's HTTP handlers (activate, deactivate, status) for the engine's API server.
#pragma once
#include <memory>

#include <httpsrv/handler.hpp>

namespace dumper
{
class IDumper;
} // namespace dumper

namespace api::dumper::handlers
{
// The handlers keep the dumper only for the length of one request; an empty
// pointer (no event processing) makes them answer 500.

// POST "/_internal/event-dumper/activate"
httpsrv::Handler activateDumper(const std::shared_ptr<::dumper::IDumper>& dumper);
// POST "/_internal/event-dumper/deactivate"
httpsrv::Handler deactivateDumper(const std::shared_ptr<::dumper::IDumper>& dumper);
// POST "/_internal/event-dumper/status"
httpsrv::Handler getDumperStatus(const std::shared_ptr<::dumper::IDumper>& dumper);
} // namespace api::dumper::handlers
