// Homes fixture: a kdb.sock JSON member spelled in a product source, to be refused.
#include <string>

std::string groupSyncArgument()
{
    return R"({"last_id":0,"set_synced":true})";
}
