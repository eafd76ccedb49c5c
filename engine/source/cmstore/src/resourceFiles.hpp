// Resource file paths and new content UUIDs, for the namespace store.
#pragma once
#include <filesystem>
#include <string>

#include <base/json.hpp>
#include <cmstore/resourceType.hpp>

// Where the resources of a namespace live and how new content gets its UUID.
namespace cm::store
{
// storage / type directory / name with "/" turned to "_" + ".json". Throws
// std::runtime_error when the file name could leave its directory or is not
// portable, or when the type has no directory.
std::filesystem::path resourceFilePath(const std::filesystem::path& storage, const std::string& name, ResourceType type);

// The resource name a rebuild gives the file; throws "Invalid file extension".
std::string resourceNameFromFile(const std::string& fileName, ResourceType type);

// The content's "/id" when it is a string (checked), else a fresh UUID
// written at "/id". Throws std::runtime_error for a non-object or a bad id.
std::string contentUUID(json::Json& content);
} // namespace cm::store
