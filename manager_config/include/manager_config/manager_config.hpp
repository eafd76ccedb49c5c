// The configuration library's entry: kelto-manager.conf read, converted, checked, defaulted.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <manager_config/document.hpp>
#include <manager_config/error.hpp>

namespace manager_config
{
// Largest configuration file or text accepted, in bytes.
inline constexpr std::size_t kMaxConfigSize = 1048576;

// Default location of the configuration file.
std::filesystem::path defaultConfigPath();

std::variant<std::string, Error> readFile(const std::filesystem::path& path);

// First-problem form: the effective document, or the first problem found.
std::variant<Document, Error> parse(std::string_view text, const LoadOptions& options);
std::variant<Document, Error> loadDocument(const std::filesystem::path& path, const LoadOptions& options);
std::optional<Error> load(const std::filesystem::path& path, const LoadOptions& options);

// All-problems form: every problem of every stage; empty when valid.
Problems validate(std::string_view text, const LoadOptions& options);
Problems validateFile(const std::filesystem::path& path, const LoadOptions& options);

// The embedded JSON schema text.
std::string_view schemaText();
} // namespace manager_config
