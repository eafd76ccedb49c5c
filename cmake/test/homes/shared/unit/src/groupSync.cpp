#include <string>

std::string groupSyncArgument()
{
    return R"({"last_id":0,"set_synced":true})";
}
