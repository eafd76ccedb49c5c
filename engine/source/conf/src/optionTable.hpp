// Declares the registration of the engine's whole option table, run by the registry.
#pragma once
#include <conf/conf.hpp>

namespace conf
{
// Registers the engine's 64 options in table order; home-relative defaults
// are fixed from context.home at this point.
void registerEngineOptions(Conf& conf, const RuntimeContext& context);
} // namespace conf
