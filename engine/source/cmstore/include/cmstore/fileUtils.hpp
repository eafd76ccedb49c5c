// Content file writes, atomic and durable, and permissions, for the content store.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.hpp>

// Content files on disk. The write helpers return an error text and never
// throw; content directories get mode 0750 and files 0640.
namespace cm::store
{
std::optional<std::string> setDirectoryPermissions(const std::filesystem::path& path);

std::optional<std::string> setFilePermissions(const std::filesystem::path& path);

// Creates a missing parent and replaces the file through a temporary file in
// the same directory, so readers and a crash see the old or the new content.
std::optional<std::string> writeFile(const std::filesystem::path& path, std::string_view content);

// The same without flushing: the file is durable only once flushPaths has
// flushed it and its directory.
std::optional<std::string> writeFileUnflushed(const std::filesystem::path& path, std::string_view content);

// Creates a file that does not exist yet in a directory that already does,
// unflushed and without a temporary: for a directory nobody sees before it
// is flushed and published whole. A failure leaves no file.
std::optional<std::string> createFileUnflushed(const std::filesystem::path& path, std::string_view content);

// Flushes every file and directory named, like fsync(2), all before it returns;
// the first failure, naming its path.
std::optional<std::string> flushPaths(const std::vector<std::filesystem::path>& paths);

// Throws std::runtime_error when the file cannot be opened or read.
std::string readFileText(const std::filesystem::path& path);

// Throws std::runtime_error when the file cannot be read, holds no JSON or names a member twice in
// one object (naming the file and both lines).
json::Json readJsonFile(const std::filesystem::path& path);

// A file that is already absent is no error.
std::optional<std::string> deleteFile(const std::filesystem::path& path);
} // namespace cm::store
