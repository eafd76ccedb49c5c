// The entry of startup.cpp and the module operations table, for main.cpp, the test
// fixture, the bench and the system tests' stand-in program.
#pragma once
// The daemon's entry: command line, configuration, privileges, the legacy
// listener's sockets, the module library and every thread, in their order.
#include <cstddef>

#include <portald/module_config/portald_module_config.h>
#include <shared/debug_op.h>

// The six entry points of the agent-communication module library; the program
// binds the library's own, a test program its stand-ins.
typedef struct portald_module_ops_t
{
    int (*init_tls_library)(void);
    int (*validate_tls)(const portald_module_config_t* record, char* error, size_t size);
    // 0 once its HTTPS listener runs, -1 when it could not start it (it logged why).
    int (*start)(module_log_fn_t log, const portald_module_config_t* record);
    void (*stop)(void);
    int (*tls_leaf_signer_pem)(char* buffer, size_t capacity);
    int (*tls_ca_matches_leaf)(void);
} portald_module_ops_t;

// Never returns once the listener runs; the exit status of a refused start otherwise.
int portald_main(int argc, char** argv, const portald_module_ops_t* module);

// Installs what the lower parts of the legacy road call upward: the input queue as the
// network's frame sink, the legacy task delivery as the intake's upgrade-ack handler.
// portald_main does it first; harnesses that drive the parts without it call it too.
void portald_connect_road(void);
