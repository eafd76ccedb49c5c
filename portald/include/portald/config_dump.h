// The "getconfig" answers of config_dump.cpp, which the command socket sends back.
#pragma once
// The configuration as the local command socket reports it: new cJSON objects the
// caller frees, null only when memory runs out.
typedef struct cJSON cJSON;

// {"remote": the configuration's remote section, or {}}.
cJSON* portald_getconfig_remote(void);
// {"internal": {"portald": the current internal options}}.
cJSON* portald_getconfig_internal(void);
// {"global": the configuration's global section, or {}}.
cJSON* portald_getconfig_global(void);
