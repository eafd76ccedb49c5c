// Gzip of rotated log files, for the standalone logger.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace logging
{
// Gzips input into output at level (-1..9), in 16 KiB chunks; clearing running
// cancels between chunks and removes the output. Throws std::runtime_error.
void compressFile(const std::filesystem::path& input,
                  const std::string& output,
                  int32_t level,
                  const std::atomic<bool>& running);
} // namespace logging
