// One table of integer internal options per daemon or module, read and dumped from
// the same rows, for the daemons' and the module host's start-up.
#include <shared/option_table.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <shared/validate_op.h>

namespace
{
std::string behind(const char* prefix, const char* name)
{
    return std::string(prefix != nullptr ? prefix : "") + name;
}

void store(const w_option& row, void* record, int value)
{
    char* field = static_cast<char*>(record) + row.offset;
    if (row.size == sizeof(bool))
    {
        const bool on = value != 0;
        memcpy(field, &on, sizeof on);
    }
    else if (row.size == sizeof(int64_t))
    {
        const int64_t wide = value;
        memcpy(field, &wide, sizeof wide);
    }
    else
    {
        const int32_t narrow = value;
        memcpy(field, &narrow, sizeof narrow);
    }
}

int64_t load(const w_option& row, const void* record)
{
    const char* field = static_cast<const char*>(record) + row.offset;
    if (row.size == sizeof(bool))
    {
        bool on = false;
        memcpy(&on, field, sizeof on);
        return on ? 1 : 0;
    }
    if (row.size == sizeof(int64_t))
    {
        int64_t wide = 0;
        memcpy(&wide, field, sizeof wide);
        return wide;
    }
    int32_t narrow = 0;
    memcpy(&narrow, field, sizeof narrow);
    return narrow;
}
} // namespace

void w_read_options(const char* section, const w_option* table, size_t count, void* record)
{
    w_read_prefixed_options(section, nullptr, table, count, record);
}

void w_read_prefixed_options(const char* section, const char* prefix, const w_option* table, size_t count, void* record)
{
    for (size_t i = 0; i < count; ++i)
    {
        const w_option& row = table[i];
        const int value = getDefine_Int_default(section, behind(prefix, row.name).c_str(), row.min, row.max, row.def);
        if ((row.form & W_OPTION_ZERO_OFF) != 0)
        {
            store(row, record, value < 0 ? 0 : value == 0 ? -1 : value);
        }
        else
        {
            store(row, record, value);
        }
    }
}

void w_dump_options(const w_option* table, size_t count, const void* record, const char* prefix, cJSON* object)
{
    std::vector<const w_option*> dumped;
    for (size_t i = 0; i < count; ++i)
    {
        if (table[i].dump > 0)
        {
            dumped.push_back(&table[i]);
        }
    }
    std::sort(dumped.begin(), dumped.end(), [](const w_option* a, const w_option* b) { return a->dump < b->dump; });
    for (const w_option* row : dumped)
    {
        const int64_t value = load(*row, record);
        const std::string key = behind(prefix, row->shown != nullptr ? row->shown : row->name);
        if ((row->form & W_OPTION_YES_NO) != 0)
        {
            cJSON_AddStringToObject(object, key.c_str(), value != 0 ? "yes" : "no");
        }
        else
        {
            cJSON_AddNumberToObject(object, key.c_str(), static_cast<double>(value));
        }
    }
}
