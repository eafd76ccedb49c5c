// The real module operations of module_binding.cpp, which main.cpp hands to portald_main.
#pragma once
// The operations table main hands to portald_main: the real module library, as
// opposed to the stand-ins test programs pass.
#include <portald/startup.h>

extern const portald_module_ops_t portald_module_library;
