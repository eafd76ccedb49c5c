// The IOC import task the update handler queues on the scheduler.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include <iockvdb/ikvdbManager.hpp>
#include <store/istore.hpp>

namespace api::ioccrud
{
// Longest line read from an import file.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

// One import: the file's lines into fresh temporary databases, swapped in for
// the live ones when at least one line was valid; the outcome goes to the
// status document. Clears the in-progress flag however it ends.
void runImport(const std::weak_ptr<ioc::kvdb::IKVDBManager>& weakManager,
               const std::weak_ptr<store::IStore>& weakStore,
               const std::filesystem::path& inputDir,
               const std::filesystem::path& file,
               const std::string& hash);
} // namespace api::ioccrud
