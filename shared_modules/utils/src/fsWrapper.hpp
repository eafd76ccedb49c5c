// FsWrapper of fsWrapper.cpp, the output file of downloads.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include <replacing_file/replacingFile.hpp>

// Output file of a request. The body goes to a temporary file beside the
// target, which replaces the target only once the transfer has succeeded, so
// a failed or cut-short transfer leaves the earlier file as it was. The new
// file keeps the old one's mode and owner; a link at the target is written
// through.
class FsWrapper
{
public:
    FsWrapper() = default;
    ~FsWrapper();

    FsWrapper(const FsWrapper&) = delete;
    FsWrapper& operator=(const FsWrapper&) = delete;

protected:
    // Opens a fresh temporary file for the target, dropping any earlier one.
    FILE* openOutput(const std::string& target);
    // Flushes, syncs and renames the temporary file over the target.
    void commitOutput();

private:
    void discard() noexcept;

    FILE* m_file = nullptr;
    std::optional<base::ReplacingFile> m_replacement;
};
