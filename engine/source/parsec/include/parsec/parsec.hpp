// Includes the whole parser combinator library, used by the pattern grammar
// and the check expressions.
#pragma once
#include <parsec/combinators.hpp>
#include <parsec/format.hpp>
#include <parsec/message.hpp>
#include <parsec/parser.hpp>
#include <parsec/result.hpp>
