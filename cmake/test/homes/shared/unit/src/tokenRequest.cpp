// Homes fixture: members of kdb.sock's clients and of auth.sock in one request, refused.
#include <string>

std::string tokenRequest()
{
    return R"({"arguments":{"embed_ca":true,"register_ip":"any"},"function":"token_create"})";
}
