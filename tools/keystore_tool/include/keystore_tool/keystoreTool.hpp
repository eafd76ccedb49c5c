// kelto-manager-keystore's run: home, privilege drop and usage.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace keystore_tool
{
// KELTO_MANAGER_HOME, else the parent of the program's bin/ directory; must be an existing directory.
std::filesystem::path resolveManagerHome();

// As root, becomes the manager user and group (when they exist) before the store is touched.
void dropToManagerUser();

void printKeystoreUsage(std::ostream& out);

// The whole run of kelto-manager-keystore; returns the exit status.
int runKeystoreTool(const std::vector<std::string>& arguments);
} // namespace keystore_tool
