#pragma once
// One table per daemon of its integer internal options: the same rows drive the
// reading and the configuration dump, so neither can miss an option.
#include <cstddef>

#include <cjson/cJSON.h>

typedef struct w_option
{
    const char* name;
    size_t offset; // of the option's int field in the daemon's record
    int min;
    int max;
    int def;
    int dump; // place in the configuration dump, from 1; 0 keeps it out
} w_option;

// The row of an int field of record type T.
#define W_OPTION(T, field, min, max, def, dump) {#field, offsetof(T, field), min, max, def, dump}

// Reads every row, in table order, from section of the internal options
// (getDefine_Int_default: an invalid value ends the process).
void w_read_options(const char* section, const w_option* table, size_t count, void* record);

// Adds the record's values of the dumped rows to object, in their dump places,
// each under its name behind prefix (null for none).
void w_dump_options(const w_option* table, size_t count, const void* record, const char* prefix, cJSON* object);
