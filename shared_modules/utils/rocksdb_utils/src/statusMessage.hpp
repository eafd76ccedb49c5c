// statusMessage, the wrapper's text of a RocksDB status.
#pragma once

#include <string>

#include <rocksdb/status.h>

namespace Utils
{
// The message part of a status, without the code prefix that ToString() adds.
inline std::string statusMessage(const rocksdb::Status& status)
{
    const char* state = status.getState();
    return state != nullptr ? std::string(state) : std::string();
}
} // namespace Utils
