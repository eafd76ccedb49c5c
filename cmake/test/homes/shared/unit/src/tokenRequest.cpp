#include <string>

std::string tokenRequest()
{
    return R"({"arguments":{"embed_ca":true,"register_ip":"any"},"function":"token_create"})";
}
