// The key store's answers, read for the indexer login.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "indexerLogin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    (void)search_bridge::keystoreValue(std::string_view(reinterpret_cast<const char*>(data), size), error);
    return 0;
}
