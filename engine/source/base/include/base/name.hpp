// The validated resource name of content, routes and sessions, with hash and formatter.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace base
{
// Resource name: 1 to 10 non-empty parts of [A-Za-z0-9_-] written with "/"
// between them. Every constructor validates, so an existing Name is well formed.
class Name
{
public:
    static constexpr std::size_t MAX_PARTS = 10;

    Name(std::string_view text);
    Name(const std::string& text);
    Name(const char* text);
    explicit Name(std::vector<std::string> parts);

    std::string fullName() const;
    const std::vector<std::string>& parts() const { return m_parts; }

    bool operator==(const Name& other) const = default;

    // The parts of this name followed by those of `other`, validated again.
    Name operator+(const Name& other) const;

private:
    static void validate(const std::vector<std::string>& parts, std::size_t count);

    std::vector<std::string> m_parts;
};
} // namespace base

template<>
struct std::hash<base::Name>
{
    std::size_t operator()(const base::Name& name) const noexcept
    {
        std::size_t value = 0;
        for (const auto& part : name.parts())
        {
            value ^= std::hash<std::string> {}(part);
        }
        return value;
    }
};

template<>
struct fmt::formatter<base::Name> : fmt::formatter<std::string_view>
{
    template<typename FormatContext>
    auto format(const base::Name& name, FormatContext& ctx) const
    {
        return fmt::formatter<std::string_view>::format(name.fullName(), ctx);
    }
};
