// The group assignment of group_assign.cpp, asked by the control worker and the
// command socket.
#pragma once
// The group given to an agent that asks for one by its merged-file checksum.
typedef struct cJSON cJSON;

// {"group": "default"} (new object for the caller); the database daemon sets it only
// for an agent without groups.
cJSON* assign_group_to_agent(const char* agent_id, const char* md5);
