// Helper calls written in assets: «name(arg, ...)», «$field op value» and
// each argument form on its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <builder/parsers/argParsers.hpp>
#include <builder/parsers/helperParsers.hpp>

namespace bp = builder::builders::parsers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto helper = bp::getHelperParser(true);
    static const auto operation = bp::getOperationParser();
    static const auto term = bp::getTermParser();
    static const auto argument = bp::getHelperArgParser({});
    static const auto json = bp::getHelperJsonArgParser();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    helper(text, 0);
    operation(text, 0);
    term(text, 0);
    argument(text, 0);
    json(text, 0);
    return 0;
}
