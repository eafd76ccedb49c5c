// CA bundle files as the agent listener and the certificate tool read them:
// certificates, a publication block and anything around them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ca_bundle/ca_bundle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ca_bundle::ParsedBundle bundle = ca_bundle::parseBundle(text);
    if (!bundle.wellFormed && (!bundle.certificates.empty() || bundle.publication))
    {
        __builtin_trap();
    }
    const std::string serialised = ca_bundle::serializeCertificates(bundle.certificates);
    ca_bundle::vouchGivenChain(bundle, true, serialised.size());
    if (bundle.publication)
    {
        // A rendered block reads back as the same block.
        const ca_bundle::ParsedBundle again = ca_bundle::parseBundle(ca_bundle::renderBlock(*bundle.publication));
        if (!again.publication || again.publication->generation != bundle.publication->generation)
        {
            __builtin_trap();
        }
    }
    for (const auto& certificate : bundle.certificates)
    {
        ca_bundle::describe(certificate.get(), bundle.certificates.front().get());
    }
    return 0;
}
