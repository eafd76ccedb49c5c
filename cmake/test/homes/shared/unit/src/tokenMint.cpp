// Homes fixture: an auth.sock function set on a request object, to be refused.
#include <cjson/cJSON.h>

void tokenMint(cJSON* request)
{
    cJSON_AddStringToObject(request, "function", "token_create");
}
