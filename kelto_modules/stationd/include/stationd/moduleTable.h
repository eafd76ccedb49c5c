// The station daemon's module list: one node per module with its operation table.
#pragma once
// The module host's list of modules: one node per module with its operation
// table, built once before any thread starts and only read afterwards.
#include <atomic>
#include <cstddef>
#include <ctime>

#include <pthread.h>
#include <sys/types.h>

typedef struct cJSON cJSON;

#define KM_LOG_TAG "kelto-manager-stationd"

typedef struct km_module_ops_t
{
    const char* name;
    void* (*main)(void* data);
    void (*destroy)(void* data);
    cJSON* (*dump)(const void* data);
    int (*sync)(const char* command, size_t length);
    int (*stop)(void* data);
    size_t (*query)(void* data, const char* arguments, char** output);
} km_module_ops_t;

typedef struct km_module_node_t
{
    pthread_t thread;
    const km_module_ops_t* context;
    char* tag;
    void* data;
    struct km_module_node_t* next;
} km_module_node_t;

// Set by the signal handler and the control module's stop; every loop looks at it once a second.
extern std::atomic<int> km_shutdown_flag;

km_module_node_t* km_module_list(void);
// A zero-filled node with the table and a copy of the tag; the process ends when memory is short.
km_module_node_t* km_new_module(const km_module_ops_t* ops, const char* tag, void* data);
void km_append_module(km_module_node_t* node);
km_module_node_t* km_find_module(const char* name);
void km_free_module(km_module_node_t* node);
// Releases every node and empties the list (tests and the reader's failure paths).
void TEST_km_clear_modules(void);
// {"kmodules": [dump of each module that gives one]}.
cJSON* km_dump_modules(void);
// Drops nodes without a table and all but the last of each repeated tag; -1 when none is left.
int km_check(void);

// 0 at once when the shutdown flag is set; otherwise waits in one-second slices for
// the descriptor to become readable: the positive select result, -1 on a select error.
int km_wait_readable(int fd);
void km_sleep_interruptible(unsigned int seconds);

// Logs at critical level and ends the process at once (PID file removed): exit() from a
// module thread would destroy static objects that other threads and libraries still use.
[[noreturn]] void km_critical(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

gid_t km_socket_group(void);
void km_set_socket_group(gid_t group);
