#pragma once

#include <cstdio>
#include <string>

// Output file of a request. The body goes to a temporary file beside the
// target, which replaces the target only once the transfer has succeeded, so
// a failed or cut-short transfer leaves the earlier file as it was.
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
    std::string m_target;
    std::string m_temporary;
};
