// The report helpers of module_report.cpp, for the module host's query socket.
#pragma once
// JSON answers of the module host's query socket: "ok <report>" or a fixed error,
// sections assembled from the modules' reports, credentials masked.
#include <cstddef>

typedef struct cJSON cJSON;

#define MODULE_REPORT_ERROR "err Could not serialize the module report"

// Consumes the report; stores a new answer in *answer and returns its length.
size_t module_report_reply(cJSON* report, char** answer);
// Moves every member of the source into the target and frees the source.
void module_report_merge(cJSON* target, cJSON* source);
// Adds a non-empty section under the name; otherwise frees it.
void module_report_add_section(cJSON* target, const char* name, cJSON* section);
// Adds a non-empty value, or "*****" unless unmask is set.
void module_report_add_secret(cJSON* object, const char* key, const char* value, int unmask);
