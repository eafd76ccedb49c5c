// An agent's record from the database daemon, asked once (see agent_record.h).
#include <tv_enroll/keys/agent_record.h>

#include <cstdlib>

#include <cjson/cJSON.h>

#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <tv_enroll/keys/keys_state.h>

cJSON* enrolld_agent_record(const char* id)
{
    int sock = kdbc_connect_timeout(enroll_keys_state().config->kdb_timeout > 0 ? enroll_keys_state().config->kdb_timeout : 10);
    cJSON* info = sock >= 0 ? kdb_get_agent_info(atoi(id), &sock) : nullptr;
    kdbc_close(&sock);
    return info;
}
