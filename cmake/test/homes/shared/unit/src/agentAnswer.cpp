// Homes fixture: a kdb.sock client reading an answer's member, which the check lets pass.
#include <cjson/cJSON.h>
#include <string>

#include <socket_vocabulary/kdb_vocabulary.h>

// Speaks kdb.sock and reads its answer's members, which are not its arguments.
std::string agentStatus(const cJSON* answer)
{
    const cJSON* status = cJSON_GetObjectItem(answer, "connection_status");
    return kdb_vocabulary::request(kdb_vocabulary::kGetAgentInfo, cJSON_GetStringValue(status));
}
