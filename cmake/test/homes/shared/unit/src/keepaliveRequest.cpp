// Homes fixture: a kdb.sock JSON member written where the socket is spoken, to be refused.
#include <string>

#include <socket_vocabulary/kdb_vocabulary.h>

std::string keepaliveRequest(const std::string& id)
{
    return kdb_vocabulary::request(kdb_vocabulary::kUpdateKeepalive,
                                   R"({"id":)" + id + R"(,"connection_status":"active"})");
}
