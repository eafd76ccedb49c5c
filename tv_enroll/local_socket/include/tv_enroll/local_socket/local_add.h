// local_add of local_add.cpp, called by the local dispatch.
#pragma once
// The "add" function: argument checks on every node, the master's add and the
// worker's forwarding to the master.
#include <config/enrolld_config.h>

typedef struct cJSON cJSON;

// The whole "add": a new answer object.
cJSON* local_add(const cJSON* arguments);
// A new agent requested by `source` (with `token_id`, if any) is remembered
// for its requester's retry before client.keys holds it, so that no kill
// between the two can lose an answer the requester never read.
cJSON* local_add_ex(const char* id, const char* name, const char* ip, const char* groups, const char* key,
                    const char* key_hash, const enrolld_force_options_t* force, const char* source,
                    const char* token_id, bool journal);
cJSON* local_add_clustered(const char* name, const char* address, const char* groups, const char* key_hash,
                           const char* token_id, const char* kid, const char* bearer, const char* source);
