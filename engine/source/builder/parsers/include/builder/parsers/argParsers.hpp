// The parsers of helper arguments: quoted, reference, JSON and raw forms.
#pragma once
#include <list>
#include <memory>
#include <string>

#include <builder/parsers/argument.hpp>
#include <parsec/parser.hpp>

namespace builder::builders::parsers
{
using ArgPtr = std::shared_ptr<Argument>;
using ArgParser = parsec::Parser<ArgPtr>;

// «'text'» with \\ and \' escaped.
ArgParser getHelperQuotedArgParser();
// «$dotted.path»; only '.' may be escaped.
ArgParser getHelperRefArgParser();
// One JSON value, at most 256 containers deep.
ArgParser getHelperJsonArgParser();
// Unquoted text up to ',', ')' or space; empty gives JSON null.
ArgParser getHelperRawArgParser();

// Any form, tried quoted, reference, JSON, raw; each must be followed by end
// when end is set (what end reads is consumed).
ArgParser getHelperArgParser(const parsec::Parser<std::string>& end);
} // namespace builder::builders::parsers
