// How far a validation goes: to the first failure or through every one.
#pragma once

namespace kconf_validator
{
enum class Mode
{
    // Stop at the first failure.
    FirstFailure,
    // Report every failure.
    ContinueOnErrors
};
} // namespace kconf_validator
