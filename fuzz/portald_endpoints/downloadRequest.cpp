// POST /download bodies as agents send them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <portald/endpoints/downloadResources.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace portald::endpoints::download;
    const auto parsed = parseRequest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto* request = std::get_if<DownloadRequest>(&parsed))
    {
        // An accepted id names one entry of its root: no "/" and neither "." nor "..".
        if (request->id.find('/') != std::string::npos || request->id == "." || request->id == "..")
        {
            __builtin_trap();
        }
        locateResource(*request, {"/g", "/m", "/k"});
    }
    return 0;
}
