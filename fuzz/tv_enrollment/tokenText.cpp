// Enrollment token texts as operators paste them: decode, describe, re-encode,
// and the endpoint grammar on the raw bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tv_enrollment/enrollment_token.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    enrollment_token_t token;
    if (etoken_decode(text.c_str(), &token) == ETOKEN_OK)
    {
        free(etoken_describe(&token));
        char* again = etoken_encode(&token);
        enrollment_token_t back;
        if (!again || etoken_decode(again, &back) != ETOKEN_OK)
        {
            abort(); // a decoded token must encode to a decodable text
        }
        etoken_clear(&back);
        free(again);
    }
    etoken_clear(&token);
    etoken_endpoint_t endpoint;
    etoken_endpoint_parse(text.c_str(), &endpoint);
    return 0;
}
