// Homes fixture: client.keys at the end of a path in a product source, to be refused.
#include <string>

std::string keyFile(const std::string& dir)
{
    return dir + "/client.keys";
}
