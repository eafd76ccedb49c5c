// The IP address field parser.
#include <hlp/parsers/ip.hpp>

#include "fieldFuzz.hpp"

// Byte '1' picks the set-up with a space among its end tokens, '0' the default.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parsers = fuzzhlp::build(hlp::parsers::getIPParser, {{{}}, {{}, {" ", ""}}});
    return fuzzhlp::run(parsers, data, size);
}
