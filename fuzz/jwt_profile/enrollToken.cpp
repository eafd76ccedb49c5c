// Enrollment bearer tokens: the header peek, then both verifications.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <jwt_profile/enrollTokenVerifier.hpp>

// Takes each input as a token through the key id peek, the verification that is given the peeked
// id, the plain verification and the id classification. Results are ignored, so a refused token is
// a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace jwt_profile::v1;
    using enroll::JwtEnrollTokenVerifier;
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    static const std::uint8_t keyBytes[32] = {0x21};
    static const SecureBytes key(keyBytes, sizeof(keyBytes));
    // A fixed time instead of the real clock makes an input behave the same on every run.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    if (const auto peeked = JwtEnrollTokenVerifier::peekKid(token))
    {
        JwtEnrollTokenVerifier::verifyWithKidImpl(token, peeked->kid, key, TimePolicy {60, 30}, now);
    }
    JwtEnrollTokenVerifier::verifyImpl(token, key, TimePolicy {60, 30}, now);
    JwtEnrollTokenVerifier::classifyKid(token);
    return 0;
}
