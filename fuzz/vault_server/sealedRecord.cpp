// Stored records opened under a fixed master key: damaged or foreign bytes
// must fail authentication, never be returned as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "keystore/legacyRecord.hpp"
#include "keystore/sealedRecord.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static vault::SecretBytes masterKey(vault::MASTER_KEY_SIZE);
    const std::string record(reinterpret_cast<const char*>(data), size);
    try
    {
        vault::openRecord(masterKey, "family", "key", record);
        // Only a record sealed under this key opens; the fuzzer can't forge one.
        std::abort();
    }
    catch (const std::runtime_error&)
    {
    }
    try
    {
        vault::openLegacyRecord(record);
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
