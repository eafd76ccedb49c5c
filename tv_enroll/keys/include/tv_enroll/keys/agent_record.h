// enrolld_agent_record of agent_record.cpp, for the answers that ask the database of one agent.
#pragma once
// An agent's record asked of the database daemon with a single attempt to
// connect: an outage is answered at once (the requester is told to try again)
// rather than after the client library's reconnect pauses.
typedef struct cJSON cJSON;

// The database's answer for the agent (an array holding its record, empty when
// it has none); null when the database could not be asked. The caller wipes the
// "reenroll_secret" it holds before deleting it.
cJSON* enrolld_agent_record(const char* id);
