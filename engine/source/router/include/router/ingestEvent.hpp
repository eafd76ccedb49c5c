// One event as the ingest endpoint received it: its batch header, its raw line
// and its reception time, on its way to the router workers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <router/batchHeader.hpp>

namespace router
{
// One event as the ingest endpoint received it, on its way to the workers.
struct IngestEvent
{
    IngestEvent() noexcept = default;
    IngestEvent(BatchHeader batchHeader, std::string_view text, std::int64_t receptionStamp) noexcept
        : header(std::move(batchHeader))
        , event(text)
        , stamp(receptionStamp)
    {
    }
    // The event views its text: one that goes with the call would leave it viewing freed bytes.
    template<typename Text, typename = std::enable_if_t<std::is_same_v<std::remove_const_t<Text>, std::string>>>
    IngestEvent(BatchHeader, Text&&, std::int64_t) = delete;

    // Agent metadata of the batch; empty in an element that only wakes a consumer.
    BatchHeader header;
    // One raw line "<byte>:<location>:<message>", in the text the header's
    // batch keeps; an event made without a batch views text that outlives it.
    std::string_view event;
    // Reception time in nanoseconds since the Unix epoch; 0 means none.
    std::int64_t stamp {0};
};
} // namespace router
