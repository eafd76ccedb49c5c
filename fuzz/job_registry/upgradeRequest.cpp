// Bodies of the two upgrade routes: the nesting pre-scan, the strict parse, both request parsers and the answer
// built from their verdict.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <json_nesting/jsonNesting.hpp>
#include <nlohmann/json.hpp>

#include "upgrade/upgradeMessages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!json_nesting::nestsWithin(text, 256))
    {
        return 0;
    }
    const auto body = nlohmann::json::parse(text, nullptr, false, false);
    if (body.is_discarded())
    {
        return 0;
    }
    constexpr std::int64_t NOW = 1'700'000'000;
    const auto request = job_registry::upgrade::parseUpgradeRequest(body, NOW);
    const auto custom = job_registry::upgrade::parseUpgradeCustomRequest(body, NOW);
    try
    {
        if (request.value)
        {
            job_registry::upgrade::buildUniformResponse(job_registry::upgrade::UpgradeError::NotStarted,
                                                        request.value->agents);
        }
        else
        {
            job_registry::upgrade::buildFailureResponse(request.error, request.message);
        }
        if (!custom.value)
        {
            job_registry::upgrade::buildFailureResponse(custom.error, custom.message);
        }
    }
    catch (const nlohmann::json::exception&)
    {
        // Invalid UTF-8 in a message is refused by the serialiser, as the service expects.
    }
    return 0;
}
