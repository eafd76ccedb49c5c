// The user-agent field parser.
#include <hlp/parsers/useragent.hpp>

#include "fieldFuzz.hpp"

// The first call builds the parsers; that call and those after it run their bytes through them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parsers = fuzzhlp::build(hlp::parsers::getUAParser, {{{}}, {{}, {"]", ""}}});
    return fuzzhlp::run(parsers, data, size);
}
