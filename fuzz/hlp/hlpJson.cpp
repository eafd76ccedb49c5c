// The JSON field parser.
#include <hlp/parsers/json.hpp>

#include "fieldFuzz.hpp"

// Both set-ups pass no options; they differ only in the space as end token.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parsers = fuzzhlp::build(hlp::parsers::getJSONParser, {{{}}, {{}, {" ", ""}}});
    return fuzzhlp::run(parsers, data, size);
}
