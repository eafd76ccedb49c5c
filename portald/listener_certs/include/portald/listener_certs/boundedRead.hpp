// readFileBounded of boundedRead.cpp, for the CA source and the publication record.
#pragma once
// Capped, non-blocking whole-file reads and their failure texts, for the CA
// bundle, its publication record and the texts that name their failures.

#include <cstdint>
#include <string>

namespace portald::http
{

enum class ReadCause : int32_t
{
    Ok = 0,
    CannotOpen = 1,
    // Status unreadable, not a regular file, or a read failed.
    CannotRead = 2,
    OverCap = 3,
};

struct ReadResult
{
    ReadCause cause {ReadCause::Ok};
    // System error number; 0 for Ok and OverCap.
    int32_t error {0};

    bool operator==(const ReadResult&) const = default;
};

// A failed read as callers keep it: the result unchanged.
using ReadFailure = ReadResult;

// Reads a small file whole, at most cap bytes, without blocking on anything
// that is not a regular file. content holds the bytes only on Ok.
ReadResult readFileBounded(const std::string& path, uint64_t cap, std::string& content);

// The fragment callers put after the file's name, such as
// "cannot be opened (No such file or directory)".
std::string describeReadFailure(const ReadFailure& failure, uint64_t cap);

} // namespace portald::http
