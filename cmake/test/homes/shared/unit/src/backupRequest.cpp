#include <string>

std::string backupRequest(const std::string& name)
{
    return "global backup restore " + name;
}
