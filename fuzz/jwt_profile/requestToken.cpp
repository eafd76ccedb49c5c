// Bearer tokens as agents send them: the header read, then the whole verification.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <jwt_profile/requestTokenVerifier.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace jwt_profile::v1;
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    JwtRequestTokenVerifier::Parsed parsed;
    JwtRequestTokenVerifier::parseUpToHeader(token, parsed);
    static const std::uint8_t keyBytes[32] = {0x42};
    static const SecureBytes key(keyBytes, sizeof(keyBytes));
    JwtRequestTokenVerifier::verifyImpl(token, key, TimePolicy {60, 30},
                                        std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    // The payload reader alone, on the raw bytes.
    StrictJsonObject<6> claims;
    StrictJsonObject<6>::parse(JwtRequestTokenVerifier::kPayloadFields, token, claims);
    return 0;
}
