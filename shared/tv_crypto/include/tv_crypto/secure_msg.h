// The message codec of secure_msg.cpp and the counters of counters.cpp, for portald.
#pragma once
// Legacy agent messages and their replay counters.
//
// The wire format is the agents' and is kept byte for byte, with what it lacks: fixed
// IVs, an MD5 checksum inside the CBC ciphertext and no MAC, compression before
// encryption, and Blowfish's 64-bit blocks. A message is ":" and Blowfish-CBC, or
// "#AES:" and AES-256-CBC, over "!" padding and the zlib stream of
//   MD5 hex (32) | random "%05hu" | global "%010u" ":" | local "%04u" ":" | text.
// Counters of received messages are kept per agent in queue/rids/<id> ("%u:%u:"),
// the manager's own sending pair in queue/rids/sender_counter.
#include <cstddef>
#include <sys/types.h>

#include <tv_crypto/keystore.h>

#define TV_SECMSG_OUTPUT_SIZE 65537
#define TV_SECMSG_COUNTERS_DIR "queue/rids"
#define TV_SECMSG_SENDER_FILE "sender_counter"

// 0 accepted; 1 duplicate counter (strict); 2 malformed; 3 authentication failure;
// 4 accepted but not newer (lenient); -1 the table holds no cipher keys.
// msg_size is the message length minus 1; cleartext holds msg_size + 1 bytes plus
// one cipher block. The text may point into a buffer of the calling thread, valid
// until its next call.
int ReadSecMSG(agent_keystore_t* keys, char* buffer, char* cleartext, int id, unsigned int msg_size,
               size_t* final_size, const char* srcip, char** output);
// Into an output of TV_SECMSG_OUTPUT_SIZE bytes: the prefixed ciphertext's length;
// 0 for a size outside 1..65408 or a compression failure; -1 for a table without
// cipher keys or an unknown cipher.
ssize_t CreateSecMSG(agent_keystore_t* keys, const char* msg, size_t msg_length, char* msg_encrypted,
                     unsigned int id);

// Loads every counter file at start-up (fatal when one cannot be opened) and reads
// the internal options.
void TV_StartCounter(agent_keystore_t* keys);
// reload 1: failures are reported, not fatal, and the sender pair stays.
void start_counters(agent_keystore_t* keys, int reload);
// Re-reads a counter file that was replaced; cid is the agent id or "sender_counter".
void ReloadCounter(agent_keystore_t* keys, unsigned int id, const char* cid);
// With the entry's lock held.
void StoreCounter(agent_keystore_t* keys, int id, unsigned int global, unsigned int local);
void TV_RemoveCounter(const char* id);
// Counter files whose descriptor is at or above the limit are closed after each store.
void set_rids_fd_limit(int limit);
// Counted, reported at most once a minute.
void report_counter_open_failure(const char* path, int error, unsigned int failures);
// The cipher of entry 0, for single-entry tables.
void TV_SetKeyCipher(agent_keystore_t* keys, int cipher);
