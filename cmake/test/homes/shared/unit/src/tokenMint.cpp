#include <cjson/cJSON.h>

void tokenMint(cJSON* request)
{
    cJSON_AddStringToObject(request, "function", "token_create");
}
