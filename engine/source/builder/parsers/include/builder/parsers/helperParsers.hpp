// The parsers of helper calls, comparisons and check-expression terms.
#pragma once
#include <string>

#include <builder/parsers/helperToken.hpp>
#include <parsec/parser.hpp>

namespace builder::builders::parsers
{
parsec::Parser<std::string> getHelperNameParser();

// «name(arg, ...)»; with eofRequired nothing may follow the ')'.
parsec::Parser<HelperToken> getHelperParser(bool eofRequired);

parsec::Parser<Operator> getOperatorParser();

// «$field op value».
parsec::Parser<OperationToken> getOperationParser();

// Reads nothing: moves the first argument, a reference, into the target field.
parsec::Parser<HelperToken> assertTargetMonadic(HelperToken token);

// Reads nothing: the comparison as a call of its comparison helper.
parsec::Parser<HelperToken> OpToHelperTokenMonadic(OperationToken token);

// One check-expression term: a helper call on a target field, or a comparison.
parsec::Parser<HelperToken> getTermParser();
} // namespace builder::builders::parsers
