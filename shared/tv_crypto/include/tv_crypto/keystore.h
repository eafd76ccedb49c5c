// The agent key table of the crypto library's keystore sources, for portald and enrollment.
#pragma once
// The agent key table built from the agent key file: one entry per active line
// (id, name, address, key), lookups by id, single-host address and socket, the
// per-agent message-cipher key, and the lines kept aside verbatim (removed
// agents, and lines that cannot be loaded) so that a rewrite loses nothing.
#include <cstdio>
#include <ctime>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <kelto_paths/kelto_paths.h>
#include <shared/ip_op.h>

typedef struct rbtree rbtree;
typedef struct linked_queue linked_queue;
typedef struct linked_queue_node linked_queue_node;

#define KEYS_RAW 0
#define KEYS_ENCRYPTION 1
#define KEYS_DUAL 2

#define KEYS_TIMESTAMP_FILE KELTO_AGENTS_TIMESTAMP
#define KEYS_LINE_SIZE 2048
#define KEYS_FIELD_SIZE 127
#define KEYS_CIPHER_SIZE 47

typedef struct agent_keyentry_t
{
    time_t last_received; // atomic
    unsigned int local_counter; // with global_counter: the newest message pair accepted from the agent
    unsigned int index; // its place in entries, updated when entries move
    unsigned int global_counter;
    time_t counter_stored_at; // time() of the pair's last store; the counter file closes rids_closing_time later
    char* id; // owned, decimal digits
    char* raw_key;    // null in KEYS_ENCRYPTION
    char* cipher_key; // null in KEYS_RAW
    char* name; // owned
    unsigned char control_flag; // atomic: 1 from a start-up until a keep-alive asks for sync
    ino_t counter_file_inode; // the counter file read last; a reload of that same file is skipped
    tv_ip_t* address; // text without its prefix; network and mask kept
    int socket; // under lock: the TCP connection the agent is bound to, -1 for none (UDP)
    int transport; // atomic
    time_t registered_at; // from agents-timestamp; 0 when it lists none
    time_t session_conflict_since; // under lock: the first refused second connection, 0 for none
    unsigned char session_unproven; // under lock: 1 when a frame not newer took the session over
    pthread_mutex_t lock; // guards socket, peer_address and the session members
    struct sockaddr_storage peer_address; // under lock: where its last control message came from
    FILE* counter_file; // the open counter file, or null once closed
    int cipher; // atomic: 0 Blowfish, 1 AES
    linked_queue_node* counter_file_node; // its place in open_counter_files while counter_file is open
    // Counted per agent, so that every agent's pair reaches its file in time.
    unsigned int received_since_store;
    unsigned int stored_global; // the pair its counter file holds
    unsigned int stored_local;
} agent_keyentry_t;

typedef struct agent_keystore_t
{
    agent_keyentry_t** entries; // count agents, then the sender slot
    rbtree* id_index;
    rbtree* address_index;
    rbtree* socket_index;
    unsigned int count;
    time_t file_mtime;
    ino_t file_inode;
    int highest_id;
    unsigned int mode : 2;
    unsigned int keep_removed : 1;
    char** kept_lines;
    unsigned int kept_line_count;
    linked_queue* open_counter_files;
    pthread_mutex_t lock; // guards socket_index
} agent_keystore_t;

// Where the key file lives; the default is the configuration directory's client.keys.
void TEST_TV_SetKeysFile(const char* path);
const char* TV_GetKeysFile(void);

void TV_ReadKeys(agent_keystore_t* keys, int mode, int keep_removed);
void read_keys_from(agent_keystore_t* keys, FILE* stream, int mode, int keep_removed);
int TV_CheckKeys(void);
void TV_PassEmptyKeyfile(void);
int TV_KeysFileChanged(const agent_keystore_t* keys);

int TV_AddKey(agent_keystore_t* keys, const char* id, const char* name, const char* address, const char* key,
              time_t registered_at);
int TV_DeleteKey(agent_keystore_t* keys, const char* id, int purge);
int TV_DeleteSkippedKey(agent_keystore_t* keys, const char* id, int purge, char* name, size_t name_size,
                        char* address, size_t address_size);
int TV_KeysIdOrNameTaken(const agent_keystore_t* keys, const char* id, const char* name);
int TV_WriteKeys(const agent_keystore_t* keys);
void TV_FreeKey(agent_keyentry_t* entry);
// Writes every agent pair of message counters (secure_msg.h) newer than its file: at a clean
// stop and when the table goes.
void TV_StoreAllCounters(agent_keystore_t* keys);
void TV_FreeKeys(agent_keystore_t* keys);

// Deep copies without indexes, counter files or connection-takeover state.
agent_keyentry_t* TV_DupKeyEntry(const agent_keyentry_t* entry);
agent_keystore_t* TV_DupKeys(const agent_keystore_t* keys);
// Rereads the key file into the live table, carrying connections over (and
// counters while an agent's keys are unchanged); 0, or -1 keeping the table
// when the file cannot be opened.
int TV_UpdateKeys(agent_keystore_t* keys);

int TV_FindKeyById(const agent_keystore_t* keys, const char* id);
int TV_FindKeyByIP(const agent_keystore_t* keys, const char* address);
int TV_FindKeyByName(const agent_keystore_t* keys, const char* name);
int TV_FindKeyByIdAndIP(const agent_keystore_t* keys, const char* id, const char* source);
int TV_GetKeyProtocol(const agent_keystore_t* keys, const char* id);
// The index text of an address; true when it names a single host.
bool TV_KeyAddressText(const tv_ip_t* address, char* output);

int TV_AddSocket(agent_keystore_t* keys, int index, int sock);
int TV_DeleteSocket(agent_keystore_t* keys, int sock);

int TV_ReadTimestamps(agent_keystore_t* keys);
int TV_WriteTimestamps(const agent_keystore_t* keys);

// SHA-1 hex of id, name and raw key; 0 or -1.
int w_get_key_hash(const agent_keyentry_t* entry, char* output);
void save_removed_key(agent_keystore_t* keys, const char* line);
