// The library loader of lib_op.cpp, used by the module host.
#pragma once
// Module libraries opened by name: lib<name>.so, with lazy binding.

// Through the dynamic loader's search path; the handle or NULL.
void* w_lib_open(const char* name);
// <prefix>lib<name>.so; the prefix ends in "/" (the module host passes <home>/lib/).
void* w_lib_open_at(const char* prefix, const char* name);
// The handle only when lib<name>.so is already loaded in the process.
void* w_lib_is_loaded(const char* name);
void* w_lib_symbol(void* handle, const char* symbol);
int w_lib_close(void* handle);
// The loader's last error text, or NULL.
const char* w_lib_error(void);
