// A connection status that says nothing else, compared by hand: refused.
#include <cstring>

bool neverSeen(const char* status)
{
    return strcmp(status, "never_connected") == 0;
}
