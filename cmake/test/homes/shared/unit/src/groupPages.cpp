// Homes fixture: a kdb.sock command word joined into a request, to be refused.
#include <string>

std::string groupPages(int last)
{
    return std::string("global ") + "get-distinct-groups" + " " + std::to_string(last);
}
