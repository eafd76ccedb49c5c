// Builds the event bodies the tests post as an agent would: an agent header line,
// sshd log events, and their zstd form for the decoding road.
#include <portald/testsupport/eventBatch.hpp>

#include <zstd.h>

namespace portald::testsupport
{
std::string eventBatch(const std::string& agentId, int events)
{
    std::string body = R"(H {"kelto":{"agent":{"id":")" + agentId
                       + R"(","name":"web-01","version":"v5.0.0"}},"module":"logcollector"})" "\n";
    for (int i = 0; i < events; ++i)
    {
        body += R"(E {"location":"/var/log/auth.log","log":"Dec 19 10:00:00 web-01 sshd[1234]: Accepted publickey )"
                R"(for admin from 192.0.2.10 port )"
                + std::to_string(50000 + i) + R"( ssh2"})" "\n";
    }
    return body;
}

std::string zstdCompressed(const std::string& text)
{
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}
} // namespace portald::testsupport
