#pragma once
#include <portald/startup.h>

// The module library's own entry points.
extern const portald_module_ops_t portald_module_library;
