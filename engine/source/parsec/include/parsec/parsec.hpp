#pragma once
#include <parsec/combinators.hpp>
#include <parsec/format.hpp>
#include <parsec/message.hpp>
#include <parsec/parser.hpp>
#include <parsec/result.hpp>
