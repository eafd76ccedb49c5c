// The number field parsers, one set-up per number type.
#include <cstdint>

#include <hlp/halfFloat.hpp>
#include <hlp/parsers/numeric.hpp>

#include "fieldFuzz.hpp"

namespace
{
// Builds one parser per number type, all with the same field and no options, and lets the first
// input byte choose among them.
template<typename T>
hlp::parser::Parser numeric(const std::vector<std::string>& endTokens)
{
    return hlp::parsers::getNumericParser<T>(hlp::Params {"field", "/f", endTokens, {}});
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The order decides which byte picks which type: '0' is int8_t, '7' is double, and '8' wraps
    // to int8_t.
    static const std::vector<hlp::parser::Parser> parsers {
        numeric<int8_t>({""}),
        numeric<int16_t>({""}),
        numeric<int32_t>({""}),
        numeric<int64_t>({" ", ""}),
        numeric<uint64_t>({""}),
        numeric<float>({""}),
        numeric<utils::HalfFloat>({""}),
        numeric<double>({" ", ""}),
    };
    return fuzzhlp::run(parsers, data, size);
}
