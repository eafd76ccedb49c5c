// The group-name rule: allowed bytes and length of a name, and each name of a list.
#include <group_name/group_name.h>

namespace
{
constexpr std::size_t kMaxGroupName = 255;

bool allowed(char c)
{
    // Plain range tests ignore the locale and refuse bytes above 127, whether char is signed or
    // not.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
           || c == '-' || c == '\\';
}
} // namespace

bool w_group_name_follows_rule(std::string_view name)
{
    if (name.empty() || name.size() > kMaxGroupName || name == "." || name == "..")
    {
        return false;
    }
    for (const char c : name)
    {
        if (!allowed(c))
        {
            return false;
        }
    }
    return true;
}

bool w_group_list_follows_rule(std::string_view list)
{
    std::size_t start = 0;
    while (true)
    {
        const std::size_t comma = list.find(',', start);
        // For the last piece npos makes substr run to the end. After "a," start equals the list's
        // size, where substr still yields an empty view, so the list is refused.
        if (!w_group_name_follows_rule(list.substr(start, comma == std::string_view::npos ? comma : comma - start)))
        {
            return false;
        }
        if (comma == std::string_view::npos)
        {
            return true;
        }
        start = comma + 1;
    }
}

int w_group_name_follows_rule(const char* name)
{
    // The null test must come first: building a string_view reads the string's length.
    return name != nullptr && w_group_name_follows_rule(std::string_view(name)) ? 1 : 0;
}
