// The station daemon's "control" module: restart and reload requests on control.sock.
#pragma once
// The "control" module: restart and reload of the manager through control.sock and
// the privileged service-control program.
#include <cstddef>

#include <kelto_paths/kelto_paths.h>
#include <stationd/moduleTable.h>

#define KM_CONTROL_SOCK KELTO_CONTROL_SOCK
#define KM_SERVICE_CONTROL "bin/kelto-manager-service-control"
#define KM_CONTROL_TAG KM_LOG_TAG ":control"

extern const km_module_ops_t km_control_ops;

km_module_node_t* km_control_read(void);
void* km_control_main(void* data);
// Always stores a new answer; returns its length.
size_t km_control_dispatch(const char* command, char** answer);
size_t km_control_execute_action(const char* action, char** answer);
// A printable copy of at most 128 characters of the text for log lines.
const char* km_control_log_text(const char* text, char* buffer, size_t size);
// How long the status byte may take (5000 ms by default; tests shorten it).
void TEST_km_control_set_status_timeout(int milliseconds);
