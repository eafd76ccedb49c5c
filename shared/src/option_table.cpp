#include <shared/option_table.h>

#include <algorithm>
#include <string>
#include <vector>

#include <shared/validate_op.h>

void w_read_options(const char* section, const w_option* table, size_t count, void* record)
{
    for (size_t i = 0; i < count; ++i)
    {
        const w_option& row = table[i];
        *reinterpret_cast<int*>(static_cast<char*>(record) + row.offset) = getDefine_Int_default(section, row.name, row.min, row.max, row.def);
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
        const int value = *reinterpret_cast<const int*>(static_cast<const char*>(record) + row->offset);
        const std::string key = std::string(prefix != nullptr ? prefix : "") + row->name;
        cJSON_AddNumberToObject(object, key.c_str(), value);
    }
}
