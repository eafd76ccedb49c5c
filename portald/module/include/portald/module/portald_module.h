// The module library's exports, implemented in portaldModule.cpp and called by portald.
#pragma once

/* The agent-communication module library's whole surface: the daemon links
 * it and calls these six functions, from any thread; none of them throws. */

#include <stdarg.h>
#include <stddef.h>

#include "portald/module_config/portald_module_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Levels: 0 debug, 1 info, 2 warning, 3 error. */
typedef void (*module_log_fn_t)(
    int level, const char* tag, const char* file, int line, const char* function, const char* format, va_list args);

/* 0 when the TLS library initialised, -1 otherwise. */
int portald_module_init_tls_library(void);

/* 0 when the listener settings and TLS material are usable; -1 with the
 * reason in error (cut to errorSize - 1 bytes and terminated). */
int portald_module_validate_tls(const portald_module_config_t* config, char* error, size_t errorSize);

/* The record is copied; a null callback silences the module's log. A failed
 * start is logged and leaves the module loaded and not started. */
void portald_module_start(module_log_fn_t log, const portald_module_config_t* config);

void portald_module_stop(void);

/* 1 when the served certificate chains to the published CA bundle, 0 when
 * not, -1 when no running server has judged it. */
int portald_module_tls_ca_matches_leaf(void);

/* Bytes of PEM written (no NUL), 0 for nothing to write, -1 when the buffer
 * is too small or the query failed. */
int portald_module_tls_leaf_signer_pem(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
