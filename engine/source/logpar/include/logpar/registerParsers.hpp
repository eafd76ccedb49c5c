// Declares the registration of every field parser kind, which the engine's start-up runs.
#pragma once
#include <logpar/logpar.hpp>

namespace hlp::logpar
{
// Registers the builder of every parser type (28; ERROR_TYPE has none), as
// the engine's start-up does right after creating the compiler.
void registerParsers(Logpar& logpar);
} // namespace hlp::logpar
