// Declares the checks of database names and saved paths the IOC database manager applies.
#pragma once
#include <filesystem>
#include <string_view>

namespace ioc::kvdb
{
// A name that is one directory entry: not empty, ".", ".." and without "/" or NUL.
bool isValidDatabaseName(std::string_view name);

// A relative path that stays below the root once joined to it.
bool isContainedRelativePath(const std::filesystem::path& path);
} // namespace ioc::kvdb
