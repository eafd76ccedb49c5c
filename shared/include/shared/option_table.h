// The option tables of option_table.cpp, used by portald, the db and the module host.
#pragma once
// One table per daemon or module of its integer internal options: the same rows
// drive the reading and the configuration dump, so neither can miss an option.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <cjson/cJSON.h>

// How a row's value is read and shown; the flags combine.
enum w_option_form
{
    W_OPTION_PLAIN = 0,
    // Read with -1 standing for an absent option: absent 0, an explicit 0 -1, a positive value itself.
    W_OPTION_ZERO_OFF = 1,
    // Dumped as "yes" or "no".
    W_OPTION_YES_NO = 2,
};

typedef struct w_option
{
    const char* name;
    size_t offset; // of the option's field in the record
    int min;
    int max;
    int def;
    int dump;          // place in the configuration dump, from 1; 0 keeps it out
    size_t size;       // of the field: a bool, an int32_t or an int64_t
    int form;          // w_option_form flags
    const char* shown; // the name in the dump when it is not name
} w_option;

// The size a row records, of the only field types the reading fills.
template<typename F>
constexpr size_t w_option_field_size()
{
    static_assert(std::is_same_v<F, bool> || std::is_same_v<F, int32_t> || std::is_same_v<F, int64_t>,
                  "an option fills a bool, an int32_t or an int64_t");
    return sizeof(F);
}

// The row of a field of record type T, named as the field.
#define W_OPTION(T, field, min, max, def, dump) W_OPTION_FORM(T, field, min, max, def, dump, W_OPTION_PLAIN)
#define W_OPTION_FORM(T, field, min, max, def, dump, form) \
    {#field, offsetof(T, field), min, max, def, dump, w_option_field_size<decltype(T::field)>(), form, nullptr}
// A row dumped under another name than the field's.
#define W_OPTION_SHOWN(T, field, min, max, def, dump, shown) \
    {#field, offsetof(T, field), min, max, def, dump, w_option_field_size<decltype(T::field)>(), W_OPTION_PLAIN, shown}

// Reads every row, in table order, from section of the internal options
// (getDefine_Int_default: an invalid value ends the process).
void w_read_options(const char* section, const w_option* table, size_t count, void* record);
// The same with each option named prefix (null for none) and the row's name.
void w_read_prefixed_options(const char* section, const char* prefix, const w_option* table, size_t count, void* record);

// Adds the record's values of the dumped rows to object, in their dump places,
// each under its name behind prefix (null for none).
void w_dump_options(const w_option* table, size_t count, const void* record, const char* prefix, cJSON* object);
