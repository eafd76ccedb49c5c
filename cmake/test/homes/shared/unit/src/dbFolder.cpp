// The database daemon's folder written by hand: refused.
#include <string>

std::string dbFile(const std::string& name)
{
    return std::string("queue/db") + "/" + name + ".db";
}
