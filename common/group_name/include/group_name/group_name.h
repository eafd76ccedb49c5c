// The group-name rule, from C and C++: a name, or a comma-separated list of names, the
// database stores as groups.
#pragma once

#ifdef __cplusplus
#include <string_view>

extern "C"
{
#endif

// 1 when the database stores the name as a group: 1 to 255 bytes of ASCII letters, digits, '_', '.',
// '-' and '\\', and neither "." nor "..". 0 otherwise (also for NULL).
int w_group_name_follows_rule(const char* name);

#ifdef __cplusplus
}

bool w_group_name_follows_rule(std::string_view name);
// Every comma-separated piece of the list follows the rule (so no piece is empty).
bool w_group_list_follows_rule(std::string_view list);
#endif
