// Homes fixture: a kdb.sock command word spelled in a product source, to be refused.
#include <string>

std::string backupRequest(const std::string& name)
{
    return "global backup restore " + name;
}
