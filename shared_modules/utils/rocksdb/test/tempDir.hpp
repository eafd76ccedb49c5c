#ifndef UTILS_ROCKSDB_TEST_TEMP_DIR_HPP
#define UTILS_ROCKSDB_TEST_TEMP_DIR_HPP

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh directory removed with everything in it at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rocksdb-utils-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

#endif
