// The JSON answers of the module host's query socket, assembled from the modules'
// reports with credentials masked.
#include <shared/module_report.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <shared/debug_op.h>
#include <shared/string_op.h>

#include "alloc_fatal.h"

size_t module_report_reply(cJSON* report, char** answer)
{
    if (answer == nullptr)
    {
        cJSON_Delete(report);
        return 0;
    }
    char* text = cJSON_PrintUnformatted(report);
    cJSON_Delete(report);
    if (text == nullptr)
    {
        *answer = TV_CHECKED(strdup(MODULE_REPORT_ERROR));
        return strlen(MODULE_REPORT_ERROR);
    }
    *answer = TV_CHECKED(strdup("ok"));
    km_strcat(answer, text, ' ');
    free(text);
    return strlen(*answer);
}

void module_report_merge(cJSON* target, cJSON* source)
{
    if (target != nullptr && source != nullptr)
    {
        while (source->child != nullptr)
        {
            cJSON* member = cJSON_DetachItemViaPointer(source, source->child);
            cJSON_AddItemToObject(target, member->string, member);
        }
    }
    cJSON_Delete(source);
}

void module_report_add_section(cJSON* target, const char* name, cJSON* section)
{
    if (target != nullptr && name != nullptr && section != nullptr && section->child != nullptr)
    {
        cJSON_AddItemToObject(target, name, section);
        return;
    }
    cJSON_Delete(section);
}

void module_report_add_secret(cJSON* object, const char* key, const char* value, int unmask)
{
    if (object != nullptr && key != nullptr && value != nullptr && *value != '\0')
    {
        cJSON_AddStringToObject(object, key, unmask ? value : "*****");
    }
}
