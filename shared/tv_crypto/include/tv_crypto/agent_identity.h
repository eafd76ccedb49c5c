// The identity rules and key-file lookups of the crypto library, for enrollment and portald.
#pragma once
// What agent ids, names, keys and re-enrollment secrets look like; new agents in
// a key table; lookups in the agent key file; the registration-time file.
#include <cstddef>
#include <cstdio>

#include <tv_crypto/keystore.h>

#define AGENT_ID_MAX 99999999L

// 1 when exactly 64 characters of 0-9 a-f; NULL gives 0.
int TV_IsHexKey64(const char* text);
int TV_IsValidReenrollSecret(const char* text);
// 64 lower-case hex of 32 random bytes and a NUL; size must exceed 64.
// -1 on bad arguments or a random-generator failure (buffer then starts with NUL).
int TV_NewReenrollSecret(char* buffer, size_t size);
int TV_GenerateAgentKey(char* buffer, size_t size);

// 0 or TV_AddKey's result; -2 when the table is full or no id is left; -1 when
// no key could be generated. NULL id: the next one; NULL address: "any".
int TV_AddNewAgent(agent_keystore_t* keys, const char* id, const char* name, const char* address, const char* key,
                   unsigned int maximum_agents);

// At most 8 characters, all digits (the empty text passes).
int TV_IsNumericId(const char* text);
// Non-empty decimal within 1 .. 99999999.
int TV_IsValidAgentId(const char* text);
// Writes the id with at least three digits; 0, or -1 when invalid or too long for the buffer.
int TV_NormalizeAgentId(const char* text, char* buffer, size_t size);
// The one rule for new agents' names (keys_format::isValidAgentName); NULL gives 0.
int TV_IsValidAgentName(const char* name);
// Drops every character but a-z A-Z 0-9 "_" "." "-"; returns the new length.
size_t TV_CleanAgentName(char* name);

// Lookups over the active lines of the key file (TV_GetKeysFile); ids compare as text.
// New 257-byte string with the name, or NULL.
char* getNameById(const char* id);
int TV_IsAgentNameInKeys(const char* name);
// New copy of the id, or NULL (also for "any..." and network addresses).
char* TV_IdByAddress(const char* address);

// Rewrites queue/agents-timestamp without the agent's lines; the file stays as it
// was when anything fails.
void TV_RemoveAgentTimestamp(const char* id);
// Copies every line holding a blank whose first field is not the id; 0 or -1.
int copy_timestamps_without(FILE* input, FILE* output, const char* id);
