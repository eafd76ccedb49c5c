// The document calls of mconf_config.cpp, for every daemon that reads its configuration.
#pragma once
// The daemons' bridge to the configuration library: one loaded document per
// process, sections handed out as new cJSON trees.
#include <cstddef>
#include <cstdint>

typedef struct cJSON cJSON;

// Opaque owner of one effective configuration document.
typedef struct mconf_document mconf_document;

extern "C"
{
    // 0 and a handle in *out; -1 with the library's text in error, with the line of the element
    // concerned where known ("line N: /path: why"), and not the file, which the caller has.
    int mconf_load(const char* path, const char* home, int check_files, mconf_document** out, char* error,
                   size_t error_size);
    int mconf_load_checked(const char* path, const char* home, mconf_document** out, char* error, size_t error_size);
    // Checks the referenced files too; keeps nothing.
    int mconf_validate(const char* path, const char* home, char* error, size_t error_size);
    // New JSON text of one top-level member (null when absent) or of the whole document.
    char* mconf_get_section_text(const mconf_document* document, const char* section);
    char* mconf_dump(const mconf_document* document);
    void mconf_free(mconf_document* document);
}

// Null or empty path: the default configuration file.
int w_mconf_load(const char* path);
int w_mconf_validate(const char* path);
cJSON* w_mconf_get_section(const char* section);
// Loads the default file first when nothing is loaded; silent on failure.
cJSON* w_mconf_section_provider(const char* section);
const char* w_mconf_loaded_path(void);
void w_mconf_unload(void);

int w_mconf_json_bool(const cJSON* item, int def);
// Seconds or bytes of a number or a text with a unit; -1 for anything else.
int64_t w_mconf_json_time(const cJSON* item);
int64_t w_mconf_json_size(const cJSON* item);
void w_mconf_json_invalid(const char* option, const cJSON* item);
// True with *value set when item is a number within [min, max], taken without its fraction.
bool w_mconf_json_integer(const cJSON* item, int64_t min, int64_t max, int64_t* value);

// 0 (nothing changed when absent) or -1 for a value below one second.
int w_remote_json_disconnection_time(const cJSON* global, int64_t* seconds);

const char* w_json_nonempty_string(const cJSON* object, const char* member);
int cluster_is_worker_node(void);
int cluster_check_node_type(int* is_worker);
char* cluster_get_node_name(void);
char* cluster_get_name(void);
