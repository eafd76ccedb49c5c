// The global database's operations on agents, groups, memberships and backups.
#pragma once
// Operations on the global database's agents, groups, memberships and backups.
// Every function expects the caller to hold the global handle.
#include <cstdint>

#include <kelto_db/kdb_db.h>

// Status of the bounded listings: the answer words' indexes.
enum kdb_status
{
    KDB_OK = 0,
    KDB_DUE = 1,
    KDB_ERR = 2,
    KDB_IGN = 3,
    KDB_UNK = 4,
};

extern const char* const kdb_answer_words[5];

// Agents.
int kdb_global_insert_agent(kdb_t* kdb, int id, const char* name, const char* ip, const char* register_ip,
                            const char* internal_key, const char* reenroll_secret, const char* group,
                            int64_t date_add);
// True when the agent's row already holds this registration: an insert sent again after
// its answer was lost finds itself made.
bool kdb_global_agent_holds(kdb_t* kdb, int id, const char* name, const char* ip, const char* register_ip,
                            const char* internal_key, const char* reenroll_secret);
int kdb_global_update_agent_version(kdb_t* kdb, int id, const char* os_name, const char* os_version,
                                    const char* os_major, const char* os_minor, const char* os_type,
                                    const char* os_platform, const char* os_arch, const char* version,
                                    const char* agent_ip, const char* connection_status, const char* sync_status);
int kdb_global_update_agent_keepalive(kdb_t* kdb, int id, const char* connection_status, const char* sync_status);
int kdb_global_set_agent_credentials(kdb_t* kdb, int id, const char* name, const char* register_ip,
                                     const char* internal_key, const char* reenroll_secret);
int kdb_global_update_agent_connection_status(kdb_t* kdb, int id, const char* connection_status,
                                              const char* sync_status, int status_code);
int kdb_global_update_agent_status_code(kdb_t* kdb, int id, int status_code, const char* version,
                                        const char* connection_status, const char* sync_status);
int kdb_global_delete_agent(kdb_t* kdb, int id);
char* kdb_global_get_sync_status(kdb_t* kdb, int id);
char* kdb_global_validate_sync_status(kdb_t* kdb, int id, const char* requested);
int kdb_global_set_sync_status(kdb_t* kdb, int id, const char* sync_status);
// Status and a new text (JSON array or error text) in output.
int kdb_global_sync_agent_info_get(kdb_t* kdb, int* cursor, char** output);
int kdb_global_sync_agent_info_set(kdb_t* kdb, const cJSON* agent);
cJSON* kdb_global_get_agent_info(kdb_t* kdb, int id);
cJSON* kdb_global_get_agents_to_disconnect(kdb_t* kdb, int last_id, int64_t keepalive, const char* sync_status,
                                           int* status);
cJSON* kdb_global_get_all_agents(kdb_t* kdb, int last_id, int* status);
int kdb_global_get_all_agents_context(kdb_t* kdb);
int kdb_global_agent_exists(kdb_t* kdb, int id);
cJSON* kdb_global_get_agents_by_connection_status(kdb_t* kdb, int last_id, const char* connection_status,
                                                  int* status);

// Groups and membership.
cJSON* kdb_global_select_agent_group(kdb_t* kdb, int id);
cJSON* kdb_global_find_group(kdb_t* kdb, const char* name);
int kdb_global_insert_agent_group(kdb_t* kdb, const char* name);
cJSON* kdb_global_select_groups(kdb_t* kdb);
cJSON* kdb_global_get_group_agents(kdb_t* kdb, int* status, const char* name, int last_id);
int kdb_global_delete_group(kdb_t* kdb, const char* name);
int kdb_global_validate_group_name(const char* name);
int kdb_global_recalculate_all_agent_groups_hash(kdb_t* kdb);
int kdb_global_set_agent_groups(kdb_t* kdb, int mode, const char* sync_status, const cJSON* data);
int kdb_global_sync_agent_groups_get(kdb_t* kdb, int condition, int last_id, bool set_synced, bool get_hash,
                                     int64_t registration_delta, cJSON** response);
cJSON* kdb_global_get_distinct_agent_groups(kdb_t* kdb, const char* group_hash, int* status);
// Moves with every change of groups or memberships (under the global handle's lock, so a
// groups read made after a value was read sees every change before it); never repeats
// across restarts. Read without the lock.
uint64_t kdb_membership_generation(void);
void kdb_membership_moved(void);
// Whether this node is a cluster worker (read by the group assignment).
void kdb_set_worker_node(bool worker);

// Backups.
int kdb_global_create_backup(kdb_t* kdb, char* output, const char* tag);
cJSON* kdb_global_get_backups(void);
int64_t kdb_global_get_most_recent_backup(char** name);
int64_t kdb_global_get_oldest_backup(char** name);
int kdb_global_remove_old_backups(void);
int kdb_global_restore_backup(kdb_t** kdb, const char* snapshot, bool save_pre_restore, char* output);
int kdb_parse_global_backup(kdb_t** kdb, char* input, char* output);
// Backups kept after each one made.
void kdb_set_backup_max_files(int max_files);
