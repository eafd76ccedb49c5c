// The vault server module's C entry: start and stop of the key store socket.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// The host's log callback: level (0 debug, 1 info, 2 warning, 3 error), tag, source location, printf format.
typedef void (*vault_server_log_fn_t)(
    int level, const char* tag, const char* file, int line, const char* function, const char* format, va_list args);

// Serves the key store on socketPath (null: KELTO_KEYSTORE_SOCK of kelto_paths). 0 when listening or already
// running, -1 when the server could not be set up.
int vault_server_start(vault_server_log_fn_t log_fn, const char* socketPath);

// Stops the server when one runs; returns once its thread has ended.
void vault_server_stop(void);

#ifdef __cplusplus
}
#endif
