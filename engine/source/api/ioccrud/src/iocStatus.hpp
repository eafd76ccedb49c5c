// The IOC import state shared by the handlers and the import task: the in-progress flag
// and the stored hash and last error.
#pragma once
#include <atomic>
#include <string>

#include <base/name.hpp>
#include <store/istore.hpp>

namespace api::ioccrud
{
inline constexpr auto kTag = "API::IOC";

// An import is queued or running; one flag for the whole process.
std::atomic<bool>& iocSyncInProgress();

// "ioc/remote-status/0": {"hash", "lastError"}.
const base::Name& iocStatusDocName();

// The stored "hash", or "" when it is missing or the document cannot be read.
std::string storedHash(const store::IStore& store);

// Writes the outcome; an empty hash keeps the stored one. Failures are logged only.
void updateStatus(store::IStore& store, const std::string& hash, const std::string& lastError);
} // namespace api::ioccrud
