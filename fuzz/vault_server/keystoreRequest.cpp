// Requests "operation|family|key[|value]" of the key-store socket, answered
// from a store in a temporary directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "keystoreServer/keystoreRequest.hpp"

namespace
{
std::string g_directory;

// Runs at exit, where the error_code overload keeps a failed removal from throwing.
void removeStore()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_directory, ignored);
}
} // namespace

// Makes the store directory before the first input; all requests then share it, so what one stores
// a later one can find.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-keystore-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        std::abort();
    }
    // mkdtemp fills in the XXXXXX in place, so the name is copied only afterwards.
    g_directory = pattern;
    std::atexit(removeStore);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    // A request may be refused by exception; other throws end the run.
    try
    {
        vault::answerKeystoreRequest(request, g_directory + "/keystore", g_directory + "/keystore.key");
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
