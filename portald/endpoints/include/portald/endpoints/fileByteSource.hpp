// FileByteSource of fileByteSource.cpp, which the download handler streams from.
#pragma once
// The file streaming and the guarded open of shared files behind /download.

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <portald/http_server/httpTypes.hpp>

namespace portald::endpoints::download
{

/// A file streamed in pieces; every piece checks that the file has not
/// changed since it was opened, so a transfer never mixes two versions.
class FileByteSource : public http::IByteSource
{
public:
    FileByteSource(int fd, std::uint64_t size);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    /// 0 at the end; throws when the file grew, shrank or was modified.
    uint64_t read(char* buffer, uint64_t capacity) override;
    void checkNotModified() const;
    std::uint64_t size() const { return m_size; }

private:
    int m_fd;
    std::uint64_t m_size;
    std::uint64_t m_bytesRead {0};
    timespec m_mtime {};
    bool m_mtimeKnown {false};
};

/// Opens path, a file below root, when it is the shared tree's own: a regular file with
/// one link, reached through no symbolic link, and no credential file (w_open_shared_file);
/// none with errno set (ELOOP a link, EINVAL not a regular file, EMLINK a second name of a
/// file, EPERM a credential file).
std::optional<std::shared_ptr<FileByteSource>> openSharedFile(const std::string& root, const std::string& path);

} // namespace portald::endpoints::download
