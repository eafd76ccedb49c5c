// Requests read by the Unix-socket HTTP server, fed in segments as they
// arrive on a connection; the first byte sets the segment size.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "requestParser.hpp"

using kelto::uds_http::ParseResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const size_t segment = data[0] % 64 + 1;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const size_t length = size - 1;
    kelto::uds_http::RequestParser parser({4096, 512, 64, 256, 16});
    ParseResult result = ParseResult::NeedMore;
    for (size_t at = 0; at < length && result == ParseResult::NeedMore; at += segment)
    {
        result = parser.feed(bytes + at, std::min(segment, length - at));
        if (result == ParseResult::HeadComplete)
        {
            result = parser.resume();
        }
    }
    parser.takeTarget();
    parser.takeHeaders();
    parser.takeBody();
    return 0;
}
