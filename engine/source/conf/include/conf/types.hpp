// The small types shared by the option registry: list values, numeric ranges and value sources.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace conf
{
// Value of a list option.
using OptionList = std::vector<std::string>;

// Allowed values of a numeric option; both bounds included.
struct Range
{
    int64_t lowest;
    int64_t highest;
};

// Where a value came from.
enum class ValueSource : int
{
    ENVIRONMENT = 0,
    OPTIONS_FILE = 1,
    DEFAULT = 2
};
} // namespace conf
