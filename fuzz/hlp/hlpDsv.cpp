// The delimiter-separated field parser.
#include <hlp/parsers/dsv.hpp>

#include "fieldFuzz.hpp"

// The first byte picks the set-up: '0' splits at "|", '1' at spaces, with "]" as an end token.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parsers = fuzzhlp::build(hlp::parsers::getDSVParser, {{{"|", "\"", "\\", "a", "b", "c"}}, {{" ", "'", "'", "a", "b"}, {"]", ""}}});
    return fuzzhlp::run(parsers, data, size);
}
