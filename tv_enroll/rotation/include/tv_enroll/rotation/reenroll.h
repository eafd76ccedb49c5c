// The rotation calls of the reenroll_*.cpp sources, for the local dispatch and the add.
#pragma once
// Re-enrollment: an agent rotates its key and secret with a credential signed
// by a key derived from its secret.
typedef struct cJSON cJSON;

// "reenroll_key": the key derived from the agent's secret, which its bearers are signed with.
cJSON* local_reenroll_key(const cJSON* arguments);
// The master's rotation of an agent's key and re-enrollment secret: a new answer object.
cJSON* local_reenroll(const char* kid, const char* bearer, const char* name, const char* ip, const char* source);
