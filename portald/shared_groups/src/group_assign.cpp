// The group asked for on the master: by the control plane for its own agents, by the
// local command socket for a worker node's.
#include <portald/shared_groups/group_assign.h>

#include <cstdlib>

#include <cjson/cJSON.h>

#include <config/mconf_config.h>
#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <portald/kdb_link/kdb_link.h>
#include <shared/debug_op.h>

cJSON* assign_group_to_agent(const char* agent_id, const char* md5)
{
    mdebug2("Agent '%s' with file '%s' MD5 '%s'", agent_id, "merged.mg", md5);
    const char* group = "default";
    const char* status = cluster_check_node_type(nullptr) == 0 ? kdb_vocabulary::sync_status::kSyncReq
                                                               : kdb_vocabulary::sync_status::kSynced;
    int sock = -1;
    if (rem_kdb_open(&sock))
    {
        kdb_set_agent_groups_csv(atoi(agent_id), group, "empty_only", status, &sock);
    }
    kdbc_close(&sock);
    mdebug2("Group assigned: '%s'", group);
    cJSON* answer = cJSON_CreateObject();
    cJSON_AddStringToObject(answer, "group", group);
    return answer;
}
