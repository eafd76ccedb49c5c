// The URL field parser.
#include <hlp/parsers/uri.hpp>

#include "fieldFuzz.hpp"

// Keeps the built parsers in a static, so later inputs skip the build and only run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parsers = fuzzhlp::build(hlp::parsers::getUriParser, {{{}}, {{}, {" ", ""}}});
    return fuzzhlp::run(parsers, data, size);
}
