// The station daemon's copy of the indexer section, for the modules that index.
#pragma once
// The host's copy of the indexer section, shared by the modules that index.
typedef struct cJSON cJSON;

// Keeps a copy of a section whose "hosts" is a non-empty array; otherwise none.
int km_set_indexer_config(const cJSON* section);
// A new copy of the stored section, or a new empty object when none is stored.
cJSON* km_indexer_config_copy(void);
