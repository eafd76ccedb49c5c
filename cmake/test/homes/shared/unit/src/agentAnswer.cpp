// Homes fixture: a kdb.sock client reading an answer's member by its text: refused.
#include <cjson/cJSON.h>
#include <string>

#include <socket_vocabulary/kdb_vocabulary.h>

// Speaks kdb.sock and reads its answer's connection status, spelled where it should be named.
std::string agentStatus(const cJSON* answer)
{
    const cJSON* status = cJSON_GetObjectItem(answer, "connection_status");
    return kdb_vocabulary::request(kdb_vocabulary::kGetAgentInfo, cJSON_GetStringValue(status));
}
