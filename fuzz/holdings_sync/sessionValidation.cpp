// "/stateful" bodies as agents send them: every input is verified and either
// refused or turned into a session whose payload is then walked.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include <holdings_sync/sessionProcessor.hpp>
#include <holdings_sync/sessionValidation.hpp>
#include <holdings_sync/syncSchema_generated.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto result = invsync::sync::validateFullSession(std::span(data, size), "007", "cluster-a");
    const auto* session = std::get_if<invsync::sync::ValidatedSession>(&result);
    if (session == nullptr || invsync::sync::classify(*session) != invsync::sync::SessionClass::Bulk)
    {
        return 0;
    }
    // What the budget admitted is reachable without reading past the body.
    size_t total = 0;
    for (const auto* value : *session->fullSession->payload_as_SyncData()->values())
    {
        total += value->id() == nullptr ? 0 : value->id()->size();
        total += value->data() == nullptr ? 0 : value->data()->size();
    }
    if (total > size)
    {
        __builtin_trap();
    }
    return 0;
}
