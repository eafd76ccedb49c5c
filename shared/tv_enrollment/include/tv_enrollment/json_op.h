// json_fread of json_op.cpp, for the enrollment daemon's stores.
#pragma once
// Bounded JSON file reader of the enrollment daemon's stores.
typedef struct cJSON cJSON;

// Files above this are never read whole (the largest store plus one byte).
#define JSON_FREAD_MAX (7340032L + 1)

// The first JSON value of the file (text after it is ignored), or null.
cJSON* json_fread(const char* path);
