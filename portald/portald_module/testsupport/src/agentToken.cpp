#include <portald/testsupport/agentToken.hpp>

#include <openssl/evp.h>

namespace portald::testsupport
{
std::string base64Url(std::string_view bytes)
{
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    while (!out.empty() && out.back() == '=')
    {
        out.pop_back();
    }
    for (char& c : out)
    {
        c = c == '+' ? '-' : (c == '/' ? '_' : c);
    }
    return out;
}

std::string agentRequestToken(const std::string& agentId, std::string_view key, std::int64_t now)
{
    const std::string input = base64Url(R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":")" + agentId + R"("})") + "."
                              + base64Url(R"({"sub":")" + agentId + R"(","iss":"kelto-agent/)" + agentId + R"(","iat":)"
                                          + std::to_string(now) + R"(,"nbf":)" + std::to_string(now) + R"(,"exp":)"
                                          + std::to_string(now + 60) + R"(,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})");
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
              reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, sizeof(mac), &length);
    return input + "." + base64Url(std::string_view(reinterpret_cast<char*>(mac), length));
}

std::string hexKey(std::string_view key)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : key)
    {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}
} // namespace portald::testsupport
