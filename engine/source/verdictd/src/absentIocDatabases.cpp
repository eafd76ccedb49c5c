// The configuration test's IOC databases: none, each use refused.
#include "absentIocDatabases.hpp"

#include <stdexcept>

namespace verdictd
{
namespace
{
// The noreturn mark lets get and multiGet end in this call without a return statement of their
// own.
[[noreturn]] void refuse()
{
    throw std::runtime_error("The IOC databases are not open in the configuration test");
}
} // namespace

void AbsentIocDatabases::add(std::string_view)
{
    refuse();
}

bool AbsentIocDatabases::exists(std::string_view) const noexcept
{
    // The method is noexcept, so calling refuse() here would end the process; it answers that no
    // database exists under any name.
    return false;
}

bool AbsentIocDatabases::isCreatedEmpty(std::string_view) const noexcept
{
    // Answers false like exists, for the same reason: a throw could not leave a noexcept method.
    return false;
}

void AbsentIocDatabases::put(std::string_view, std::string_view, std::string_view)
{
    refuse();
}

void AbsentIocDatabases::hotSwap(std::string_view, std::string_view)
{
    refuse();
}

std::optional<json::Json> AbsentIocDatabases::get(std::string_view, std::string_view) const
{
    refuse();
}

std::vector<std::optional<json::Json>> AbsentIocDatabases::multiGet(std::string_view,
                                                                    const std::vector<std::string_view>&) const
{
    refuse();
}

void AbsentIocDatabases::remove(std::string_view)
{
    refuse();
}
} // namespace verdictd
