// The modes of channel files and folders, which hold every agent's events,
// and the functions that set them.
#pragma once

#include <filesystem>
#include <system_error>

#include <sys/types.h>

namespace streamlog
{
// Channel files hold every agent's events: they and their folders are the service's alone,
// its group reading them as it reads the manager's own logs.
constexpr mode_t CHANNEL_FILE_MODE = 0640;
constexpr mode_t CHANNEL_DIRECTORY_MODE = 0750;

// Creates directory and its missing parents with CHANNEL_DIRECTORY_MODE.
std::error_code createChannelDirectories(const std::filesystem::path& directory);

// Takes every permission of other users off directory and the folders and files below it,
// as an earlier version may have left them; links are not followed.
void closeToOtherUsers(const std::filesystem::path& directory);
} // namespace streamlog
