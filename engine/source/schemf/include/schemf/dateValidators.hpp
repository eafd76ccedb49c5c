// The value validator type of schema fields and the validators of date and date_nanos values.
#pragma once
#include <functional>
#include <optional>

#include <base/error.hpp>
#include <base/json.hpp>

namespace schemf
{
// Checks one value of a schema field type: empty when valid, else the reason.
using ValueValidator = std::function<std::optional<base::Error>(const json::Json&)>;
using Validator = ValueValidator;

namespace validators
{
// A string holding a UTC date-time "YYYY-MM-DDTHH:MM:SS[.fraction]" followed
// by "Z" or "Zulu": "Value is not a string" or "Invalid date" otherwise.
ValueValidator getDateValidator();
// As the date validator, and the instant must fit signed 64-bit nanoseconds
// from 1970-01-01T00:00:00Z on.
ValueValidator getDateNanosValidator();
} // namespace validators
} // namespace schemf
