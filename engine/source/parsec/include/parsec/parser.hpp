// The parser type of the combinator library, and the list type of repeated values.
#pragma once
#include <cstddef>
#include <functional>
#include <list>
#include <string_view>

#include <parsec/result.hpp>

namespace parsec
{
// A parser reads the whole input from a start position. It is a class of its
// own (not a bare std::function alias) so that the combinator operators are
// found by argument-dependent lookup wherever parsers are combined.
template<typename T>
class Parser : public std::function<Result<T>(std::string_view, std::size_t)>
{
public:
    using std::function<Result<T>(std::string_view, std::size_t)>::function;
};

// Values collected by a repetition, in input order.
template<typename T>
using Values = std::list<T>;
} // namespace parsec
