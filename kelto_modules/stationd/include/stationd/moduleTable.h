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

// One static table per module kind; every slot but name and main may be null.
typedef struct km_module_ops_t
{
    const char* name;                                // the module's name; a null name ends the stop walk
    void* (*main)(void* data);                       // thread entry, given the node's data; its result is ignored
    void (*destroy)(void* data);                     // releases the data when the node is freed
    cJSON* (*dump)(const void* data);                // new {"<name>": settings} for kmodules.sock, or null
    int (*sync)(const char* command, size_t length); // a kmodules.sock sync command, whole; 0 on success
    int (*stop)(void* data);                         // asks the module to stop; its result is ignored
    size_t (*query)(void* data, const char* arguments, char** output); // a kmodules.sock query: new answer text, its length
} km_module_ops_t;

typedef struct km_module_node_t
{
    pthread_t thread;                // the module's main thread; zero until created
    const km_module_ops_t* context;  // the module's table (static, never freed)
    char* tag;                       // owned copy of the module's name
    void* data;                      // the module's record, made by its reader, freed by destroy; may be null
    struct km_module_node_t* next;   // next node of the module list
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
