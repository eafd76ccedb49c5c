#include "agentName.hpp"

#include <cstdio>

namespace job_registry::handlers
{
namespace
{
constexpr std::size_t MAX_NAME_BYTES = 64;
} // namespace

std::optional<std::string> loggableAgentName(const nlohmann::json* row)
{
    if (row == nullptr || !row->is_object())
    {
        return std::nullopt;
    }
    const auto name = row->find("name");
    if (name == row->end() || !name->is_string())
    {
        return std::nullopt;
    }
    const auto& text = name->get_ref<const std::string&>();
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < MAX_NAME_BYTES; ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f)
        {
            out += static_cast<char>(byte);
        }
        else
        {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
            out += escaped;
        }
    }
    if (text.size() > MAX_NAME_BYTES)
    {
        out += "...";
    }
    return out;
}

} // namespace job_registry::handlers
