// The parsers of the kdb.sock words the global database serves, by what they touch:
// agents, groups and the cluster's synchronisation. Each answers into output.
#pragma once
#include <kelto_db/kdb_db.h>

namespace kdb_command
{
// Agents.
int insertAgent(kdb_t* kdb, char* args, char* output);
// Takes the handle by value, so unlike a restore, which gets kdb_t**, it cannot change the
// caller's pointer. The arguments are a writable char*: pass a buffer whose text is not needed
// unchanged afterwards, not a string literal.
int updateAgentData(kdb_t* kdb, char* args, char* output);
int updateKeepalive(kdb_t* kdb, char* args, char* output);
int setCredentials(kdb_t* kdb, char* args, char* output);
int updateConnectionStatus(kdb_t* kdb, char* args, char* output);
int updateStatusCode(kdb_t* kdb, char* args, char* output);
int deleteAgent(kdb_t* kdb, char* args, char* output);
int disconnectAgents(kdb_t* kdb, char* args, char* output);
int getAllAgents(kdb_t* kdb, char* args, char* output);
int getAgentInfo(kdb_t* kdb, char* args, char* output);
int getAgentsByConnectionStatus(kdb_t* kdb, char* args, char* output);

// Groups.
int selectAgentGroup(kdb_t* kdb, char* args, char* output);
// Shares the signature of the agent parsers, so one function pointer type can hold any of them; a
// parser that departs from it no longer fits such a table.
int findGroup(kdb_t* kdb, char* args, char* output);
int insertAgentGroup(kdb_t* kdb, char* args, char* output);
int getGroupAgents(kdb_t* kdb, char* args, char* output);
int deleteGroup(kdb_t* kdb, char* args, char* output);
int selectGroups(kdb_t* kdb, char* args, char* output);
int setAgentGroups(kdb_t* kdb, char* args, char* output);
int getDistinctGroups(kdb_t* kdb, char* args, char* output);
int recalculateHashes(kdb_t* kdb, char* args, char* output);

// Synchronisation.
int syncAgentGroupsGet(kdb_t* kdb, char* args, char* output);
// The output buffer must hold KDB_ANSWER_SIZE bytes here too, the bound that the shared answer
// helpers write up to.
int syncAgentInfoGet(kdb_t* kdb, char* args, char* output);
int syncAgentInfoSet(kdb_t* kdb, char* args, char* output);
} // namespace kdb_command
