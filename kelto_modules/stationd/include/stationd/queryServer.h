// The station daemon's query socket kmodules.sock and its request dispatch.
#pragma once
// The module query socket kmodules.sock: module settings, internal options,
// module queries and synchronisation messages.
#include <cstddef>

#include <kelto_paths/kelto_paths.h>

#define KM_QUERY_SOCK KELTO_KMODULES_SOCK

// Detached thread entry.
void* kmcom_main(void* data);
// Answer of one request (new text, or NULL when none is sent); returns its length.
size_t kmcom_dispatch(char* command, size_t length, char** answer);
size_t kmcom_getconfig(const char* section, char** answer);
size_t km_module_query(const char* text, char** answer);
int modulesSync(const char* command, size_t length);
