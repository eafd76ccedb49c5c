// The module-record builders of module_record.cpp, used by start-up and tls_files.cpp.
#pragma once
// The record handed to the agent-communication module: HTTPS listener settings from
// the remote section and the "portald" internal options, enrollment from "auth",
// and the control part.
#include <portald/module_config/portald_module_config.h>

// Zeroes and fills the HTTPS and enrollment part; -1 (logged, naming the option)
// when a configured text does not fit its field: a cut path or list names
// something else.
int portald_module_https_config(portald_module_config_t* record);
// The manager version, agent version policy, agent limits and control options.
void portald_module_control_config(portald_module_config_t* record);
