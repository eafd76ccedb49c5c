// The dotted member-name checks, walked over a work list.
#include <holdings_sync/documentPolicy.hpp>

#include <string_view>
#include <vector>

namespace invsync::common
{

bool hasDottedMemberName(const nlohmann::json& value)
{
    std::vector<const nlohmann::json*> pending {&value};
    while (!pending.empty())
    {
        const auto* current = pending.back();
        pending.pop_back();
        if (current->is_object())
        {
            for (const auto& [name, member] : current->items())
            {
                if (name.find('.') != std::string::npos)
                {
                    return true;
                }
                pending.push_back(&member);
            }
        }
        else if (current->is_array())
        {
            for (const auto& element : *current)
            {
                pending.push_back(&element);
            }
        }
    }
    return false;
}

bool dottedNameReachesKelto(const nlohmann::json& document)
{
    if (!document.is_object())
    {
        return false;
    }
    for (const auto& [name, member] : document.items())
    {
        if (name.empty())
        {
            continue;
        }
        const auto dot = name.find('.');
        if (dot != std::string::npos)
        {
            if (std::string_view(name).substr(0, dot) == "kelto")
            {
                return true;
            }
        }
        else if (name == "kelto" && hasDottedMemberName(member))
        {
            return true;
        }
    }
    return false;
}

} // namespace invsync::common
