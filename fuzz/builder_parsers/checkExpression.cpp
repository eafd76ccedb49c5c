// Check expressions of assets: helper terms joined with AND, OR, NOT and
// parentheses, built into a predicate and run on one event.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <builder/parsers/helperParsers.hpp>
#include <logicexpr/logicexpr.hpp>

namespace bp = builder::builders::parsers;
using Event = std::string;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto term = bp::getTermParser();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto termBuilder = [](bp::HelperToken& token) -> std::function<bool(const Event&)>
    {
        const auto field = token.targetField.dotPath();
        return [field](const Event& event) { return event.find(field) != std::string::npos; };
    };
    try
    {
        const auto predicate = logicexpr::buildDijstraEvaluator<Event, bp::HelperToken>(text, termBuilder, term);
        predicate("a.b x y");
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
