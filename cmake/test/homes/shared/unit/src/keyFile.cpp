#include <string>

std::string keyFile(const std::string& dir)
{
    return dir + "/client.keys";
}
