// The field parser fuzzers' shared set-ups: a parser kind built per set-up, run on the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.hpp>
#include <hlp/apply.hpp>
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

// One field parser kind built once per set-up (options, end tokens), as a
// pattern builds it, then run on outside text and its result applied.
namespace fuzzhlp
{
struct Setup
{
    std::vector<std::string> options;
    std::vector<std::string> endTokens {""};
};

template<typename Factory>
std::vector<hlp::parser::Parser> build(Factory factory, const std::vector<Setup>& setups)
{
    std::vector<hlp::parser::Parser> parsers;
    for (const auto& setup : setups)
    {
        parsers.push_back(factory(hlp::Params {"field", "/f", setup.endTokens, setup.options}));
    }
    return parsers;
}

// The first byte picks the set-up ('0' the first); the rest is the input.
inline int run(const std::vector<hlp::parser::Parser>& parsers, const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const auto& parser = parsers[static_cast<uint8_t>(data[0] - '0') % parsers.size()];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (const bool withDetail : {true, false})
    {
        json::Json event;
        hlp::parser::parseInto(parser, text, event, withDetail);
        event.str();
    }
    return 0;
}
} // namespace fuzzhlp
