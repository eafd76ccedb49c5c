// Declares the parse stage builder and the parser run the normalize stage shares.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <hlp/apply.hpp>
#include <hlp/parser.hpp>
#include <logpar/logpar.hpp>

#include "builders/types.hpp"

namespace builder::builders
{
// "parse": [{field: logpar expression}, ...], tried in order on each
// field's text; the first full match writes what it captured.
StageBuilder getParseBuilder(std::shared_ptr<hlp::logpar::Logpar> logpar, std::size_t debugLvl);

// Runs parser on text and writes its captures into event only when the whole
// match and every conversion succeeded. Empty on success; else the reason
// (an empty text when trace is off). In line: every parse runs through it.
inline std::optional<std::string>
runHlpParser(const hlp::parser::Parser& parser, std::string_view text, json::Json& event, bool trace)
{
    if (auto error = hlp::parser::parseInto(parser, text, event, trace))
    {
        return std::move(error->message);
    }
    return std::nullopt;
}
} // namespace builder::builders
