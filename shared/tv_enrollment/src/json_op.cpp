// The bounded JSON file reader of the enrollment daemon's stores.
#include <tv_enrollment/json_op.h>

#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <shared/debug_op.h>
#include <shared/file_info.h>

cJSON* json_fread(const char* path)
{
    char* content = path ? w_get_file_content(path, JSON_FREAD_MAX) : nullptr;
    if (!content)
    {
        mdebug1("Cannot get the content of the file: %s", path ? path : "(null)");
        return nullptr;
    }
    cJSON* document = cJSON_ParseWithOpts(content, nullptr, 0);
    // Store files hold token secrets.
    OPENSSL_cleanse(content, strlen(content));
    free(content);
    return document;
}
